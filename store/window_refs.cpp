/*
 * Keeps each window reference in a JSON file named after its id, with no copy in memory, so each
 * read goes to the disk. Both read and save check the id before a path is made from it, and hold
 * one mutex while they use the file. Pruning takes no lock and goes by file name and time of last
 * change, without opening the files.
 */
#include "store/window_refs.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/fs/read_file.hpp"
#include "base/json/write.hpp"
#include "store/atomic.hpp"

namespace store {
namespace {

constexpr auto kKeptFor = std::chrono::seconds(1'209'600);  // 14 days

StoreError refusal(const char* text) { return StoreError::InvalidId{text}; }

bool prunable_name(const std::string& name) {
  // Only the last dot counts, so "a.b.png" can be pruned; ".json" cannot, as nothing stands before
  // its dot.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return extension == "json" || extension == "png";
}

}  // namespace

std::string window_refs::file_text(const core::window::WindowReference& reference) {
  return base::json::dump_indented(core::window::to_ordered(reference));
}

WindowReferenceStore::WindowReferenceStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path WindowReferenceStore::file_of(std::string_view id) const {
  return folder_ / (std::string(id) + ".json");
}

std::expected<core::window::WindowReference, StoreError> WindowReferenceStore::read(std::string_view session_id,
                                                                                   std::string_view id) const {
  // The id becomes part of a file name, so this check must stay ahead of file_of.
  if (!core::window::valid_window_reference_id(id)) return std::unexpected(refusal("window reference id is invalid"));
  std::lock_guard lock(mutex_);
  const auto path = file_of(id);
  const auto bytes = base::fs::read_file(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::unexpected(refusal("window reference was not found"));
    return std::unexpected(StoreError::io("read window reference", path, bytes.error()));
  }
  auto reference = core::read::from_text<core::window::WindowReference>(*bytes);
  if (!reference) return std::unexpected(refusal("window reference is unreadable"));
  // The test for an empty stored session keeps a record without an owner from matching a caller
  // who also passes an empty session_id.
  if (reference->id != id || reference->session_id.empty() || reference->session_id != session_id) {
    return std::unexpected(refusal("window reference is not available to this chat"));
  }
  return std::move(*reference);
}

std::expected<void, StoreError> WindowReferenceStore::save(const core::window::WindowReference& reference) const {
  std::lock_guard lock(mutex_);
  if (!core::window::valid_window_reference_id(reference.id)) {
    return std::unexpected(refusal("window reference id is invalid"));
  }
  return atomic::write_atomic(file_of(reference.id), window_refs::file_text(reference), "window-reference-", ".json",
                              "write window reference");
}

void WindowReferenceStore::prune(std::chrono::system_clock::time_point now) const {
  std::error_code error;
  // Iterated with error codes throughout: an entry that cannot be read is skipped, nothing throws.
  for (std::filesystem::directory_iterator entries(folder_, error), end; !error && entries != end; entries.increment(error)) {
    const auto& entry = *entries;
    const std::string name = entry.path().filename();
    if (!prunable_name(name)) continue;
    struct stat info {};
    // lstat looks at a link itself and not at its target, which fits remove below: that deletes
    // the link and leaves the target.
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    // A file dated after `now` is kept, and so is one changed exactly 1,209,600 seconds ago; a
    // nanosecond more and it goes.
    if (changed > now || now - changed <= kKeptFor) continue;
    std::error_code ignored;
    std::filesystem::remove(entry.path(), ignored);
  }
}

}  // namespace store
