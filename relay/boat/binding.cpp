#include "relay/boat/binding.hpp"

#include <tuple>

#include "core/read.hpp"
#include "relay/entry_salvage.hpp"

namespace {

struct BoatFile {
  std::map<std::string, relay::boat::BoatBinding> bindings;
};

// BoatFile with its bindings left unread, for taking them one by one.
struct RawBoatFile {
  std::map<std::string, nlohmann::json> bindings;
};

}  // namespace

namespace core::read {

using relay::boat::BoatBinding;

template <>
struct RecordTraits<BoatBinding> {
  static constexpr std::string_view name = "BoatBinding";
  static constexpr auto members =
      std::tuple{required("sandboxId", &BoatBinding::sandbox_id), required("remoteCwd", &BoatBinding::remote_cwd)};
};
template <>
struct RecordTraits<BoatFile> {
  static constexpr std::string_view name = "BoatFile";
  static constexpr auto members = std::tuple{defaulted("bindings", &BoatFile::bindings)};
};
template <>
struct RecordTraits<RawBoatFile> {
  static constexpr std::string_view name = "BoatFile";
  static constexpr auto members = std::tuple{defaulted("bindings", &RawBoatFile::bindings)};
};

}  // namespace core::read

namespace relay::boat {

BindingsReading read_bindings(std::string_view bytes) {
  auto strict = core::read::from_text<BoatFile>(bytes);
  if (strict) return {std::move(strict->bindings), {}};
  auto raw = core::read::from_text<RawBoatFile>(bytes);
  if (!raw) return {{}, {strict.error().message}};
  auto salvaged = salvage_entries<BoatBinding>(raw->bindings, strict.error());
  return {std::move(salvaged.entries), std::move(salvaged.problems)};
}

}  // namespace relay::boat
