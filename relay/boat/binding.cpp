/*
 * Reads the chat bindings of boat.json in two passes. The whole file is first read strictly; if
 * that fails, it is read again with each binding left as raw JSON, and the entries are salvaged
 * singly. Private record types carry the reading rules, and the result is converted to the store's
 * type at the end.
 */
#include "relay/boat/binding.hpp"

#include <tuple>

#include "core/read.hpp"
#include "relay/entry_salvage.hpp"

namespace {

// The members of store::BoatBinding as the reading rules see them.
struct Binding {
  std::string sandbox_id;
  std::string remote_cwd;
};

struct BoatFile {
  std::map<std::string, Binding> bindings;
};

// BoatFile with its bindings left unread, for taking them one by one.
struct RawBoatFile {
  std::map<std::string, nlohmann::json> bindings;
};

// Takes the map by value so that the strings can be moved out; the chat keys are copied because
// map keys are const.
std::map<std::string, store::BoatBinding> to_store(std::map<std::string, Binding> bindings) {
  std::map<std::string, store::BoatBinding> converted;
  for (auto& [chat, binding] : bindings) {
    converted.emplace(chat, store::BoatBinding{std::move(binding.sandbox_id), std::move(binding.remote_cwd)});
  }
  return converted;
}

}  // namespace

namespace core::read {

template <>
struct RecordTraits<Binding> {
  static constexpr std::string_view name = "BoatBinding";
  static constexpr auto members =
      std::tuple{required("sandboxId", &Binding::sandbox_id), required("remoteCwd", &Binding::remote_cwd)};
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
  if (strict) return {to_store(std::move(strict->bindings)), {}};
  auto raw = core::read::from_text<RawBoatFile>(bytes);
  // When even the outer shape cannot be read, the first pass's message is the one reported.
  if (!raw) return {{}, {strict.error().message}};
  // Only the raw map keeps a damaged entry apart from its neighbours, so one bad binding need not
  // cost the rest.
  auto salvaged = salvage_entries<Binding>(raw->bindings, strict.error());
  return {to_store(std::move(salvaged.entries)), std::move(salvaged.problems)};
}

}  // namespace relay::boat
