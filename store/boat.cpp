/*
 * Maps chats to their sandbox bindings in memory and mirrors each change to one JSON file. Opening
 * tries a strict reading first and falls back to taking the bindings one by one, remembering
 * whether something was lost. A change is made on a copy of the map, written out through
 * write_locked, and only then moved into memory, so readers never see a binding that failed to be
 * saved. Changes hold the mutex exclusively across the disk write; lookups share it.
 */
#include "store/boat.hpp"

#include <mutex>

#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/fs/read_file.hpp"
#include "base/json/write.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "core/read.hpp"
#include "core/read/readable_entries.hpp"
#include "store/atomic.hpp"
#include "store/damaged.hpp"
#include "store/files.hpp"

namespace store {
// The strict shape, tried first: one binding that does not fit fails the whole text.
struct BoatFile {
  std::map<std::string, BoatBinding> bindings;
};

// BoatFile with its bindings left unread, for taking them one by one.
struct RawBoatFile {
  std::map<std::string, nlohmann::json> bindings;
};
}  // namespace store

// A specialization with a qualified name must stand in a namespace that encloses core::read, so
// `store` is closed around these three. They must also come before the first from_text call that
// uses them.
template <>
struct core::read::RecordTraits<store::BoatBinding> {
  using R = store::BoatBinding;
  static constexpr std::string_view name = "BoatBinding";
  static constexpr auto members = std::tuple{required("sandboxId", &R::sandbox_id), required("remoteCwd", &R::remote_cwd)};
};

template <>
struct core::read::RecordTraits<store::BoatFile> {
  static constexpr std::string_view name = "BoatFile";
  static constexpr auto members = std::tuple{defaulted("bindings", &store::BoatFile::bindings)};
};

template <>
struct core::read::RecordTraits<store::RawBoatFile> {
  static constexpr std::string_view name = "BoatFile";
  static constexpr auto members = std::tuple{defaulted("bindings", &store::RawBoatFile::bindings)};
};

namespace store {

// The map yields chats in key order and ordered_json keeps insertion order, so equal bindings give
// the same text.
std::string boat::file_text(const std::map<std::string, BoatBinding>& bindings) {
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const auto& [chat, binding] : bindings) {
    all[chat] = {{"sandboxId", binding.sandbox_id}, {"remoteCwd", binding.remote_cwd}};
  }
  return base::json::dump_indented(nlohmann::ordered_json{{"bindings", std::move(all)}});
}

boat::BindingsReading boat::read_bindings(std::string_view bytes) {
  auto strict = core::read::from_text<BoatFile>(bytes);
  if (strict) return {std::move(strict->bindings), {}};
  auto raw = core::read::from_text<RawBoatFile>(bytes);
  // Not even the outer shape fits. The strict reading's message is reported, and a non-empty
  // `problems` is what marks the file as damaged.
  if (!raw) return {{}, {strict.error().message}};
  auto readable = core::read::readable_entries<BoatBinding>(raw->bindings, strict.error());
  return {std::move(readable.entries), std::move(readable.problems)};
}

std::shared_ptr<BoatStore> BoatStore::open(const std::filesystem::path& path) {
  const auto bytes = base::fs::read_file(path);
  if (!bytes) {
    // A missing file is a normal first start. Any other read error, such as a denied permission,
    // also starts empty but counts as damaged, so the file is set aside before the first write.
    const bool missing = bytes.error() == std::errc::no_such_file_or_directory;
    return std::make_shared<BoatStore>(path, std::map<std::string, BoatBinding>{}, !missing);
  }
  auto reading = boat::read_bindings(*bytes);
  if (!reading.intact()) {
    base::log::get("store")->warn("boat.json could not be read whole ({}); starting with its {} readable bindings",
                                  fmt::join(reading.problems, "; "), reading.bindings.size());
  }
  // intact() looks only at `problems`, so moving the bindings out in the same call does not
  // disturb it.
  return std::make_shared<BoatStore>(path, std::move(reading.bindings), !reading.intact());
}

BoatStore::BoatStore(std::filesystem::path path, std::map<std::string, BoatBinding> bindings, bool damaged)
    : path_(std::move(path)), bindings_(std::move(bindings)), damaged_(damaged) {}

// The caller holds mutex_ exclusively, as damaged_ may change here. The new map is passed in
// because bindings_ must keep the old one until the write succeeds.
std::expected<void, StoreError> BoatStore::write_locked(const std::map<std::string, BoatBinding>& bindings) {
  if (damaged_) {
    // The damaged bindings are not in memory: keep the file for the user instead of losing them.
    if (auto aside = damaged::set_aside(path_, std::chrono::system_clock::now())) {
      base::log::get("store")->warn("kept the damaged boat.json as {}", files::path_text(*aside));
    } else if (!aside.error().is_not_found()) {
      // A file that has vanished leaves nothing to keep, but any other failure stops the change
      // before the damaged file could be overwritten.
      return std::unexpected(aside.error());
    }
    // Cleared before the write, so a retry after a failed write does not set a file aside a second
    // time.
    damaged_ = false;
  }
  return atomic::write_atomic(path_, boat::file_text(bindings), ".boat-", ".json", "write boat bindings");
}

std::expected<void, StoreError> BoatStore::bind(std::string_view chat_id, BoatBinding binding) {
  std::unique_lock lock(mutex_);
  auto changed = bindings_;
  // A chat has one binding at most: binding it again replaces the earlier sandbox and folder.
  changed.insert_or_assign(std::string(chat_id), std::move(binding));
  TRY(write_locked(changed));
  bindings_ = std::move(changed);
  return {};
}

std::expected<void, StoreError> BoatStore::unbind(std::string_view chat_id) {
  std::unique_lock lock(mutex_);
  auto changed = bindings_;
  // An unknown chat erases nothing and is no error.
  changed.erase(std::string(chat_id));
  TRY(write_locked(changed));
  bindings_ = std::move(changed);
  return {};
}

std::optional<BoatBinding> BoatStore::binding(std::string_view chat_id) const {
  std::shared_lock lock(mutex_);
  const auto found = bindings_.find(std::string(chat_id));
  if (found == bindings_.end()) return std::nullopt;
  // Returns a copy, which stays valid once the lock is released and the map changes.
  return found->second;
}

std::vector<std::string> BoatStore::chats_for(std::string_view sandbox_id) const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> chats;
  // The map is keyed by chat, so finding a sandbox's chats means going through every binding.
  for (const auto& [chat, binding] : bindings_) {
    if (binding.sandbox_id == sandbox_id) chats.push_back(chat);
  }
  return chats;
}

}  // namespace store
