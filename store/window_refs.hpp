#pragma once
// Window references, one JSON file per reference in the support folder's window-references folder.
// A reference is given only to the chat it was saved for, and files older than 14 days are pruned.
#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/window.hpp"
#include "store/error.hpp"

namespace store {

class WindowReferenceStore {
 public:
  explicit WindowReferenceStore(std::filesystem::path folder);

  // The reference, when its file is complete, carries the same id and belongs to `session_id`; every
  // refusal is InvalidId with its own text, only a failing file system gives Io.
  std::expected<core::window::WindowReference, StoreError> read(std::string_view session_id, std::string_view id) const;
  // Replaces the file of the reference's id atomically.
  std::expected<void, StoreError> save(const core::window::WindowReference& reference) const;
  // Removes records and images ("json" and "png" files) last changed more than 14 days before `now`;
  // reports nothing. Run once before the store is handed out.
  void prune(std::chrono::system_clock::time_point now) const;

 private:
  std::filesystem::path file_of(std::string_view id) const;

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
};

namespace window_refs {

// A record file's text: members in declaration order, empty ones left out, indented by two spaces.
std::string file_text(const core::window::WindowReference& reference);

}  // namespace window_refs
}  // namespace store
