#pragma once
// The thread documents of every chat: the document operations of the relay's documents route, each
// chat's list of attached Markdown documents (a small JSON file of its own), the side panel's reads of
// the other files of the working directory, the shared search of that directory, and the block that
// tells the agent about all of this at the end of a prompt. Every path is confined to the chat's
// working directory by SafeRoot. Every operation blocks on the file system.
//
// Locks: "documents" serialises every read-modify-write of a reference list (execute and
// prompt_with_attachments); "search" guards the last walk. No operation holds both, and neither is held
// across an asynchronous wait.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/sync/poisonable_mutex.hpp"
#include "core/document_entry.hpp"
#include "core/protocol.hpp"
#include "pi/documents/markdown_file.hpp"
#include "pi/documents/safe_root.hpp"
#include "pi/documents/search.hpp"
#include "pi/error.hpp"

namespace pi::documents {

inline constexpr std::size_t kReferenceLimit = 100;

// A file the side panel shows, with the media type it is served with.
struct ViewerFile {
  std::string path;  // relative
  std::string bytes;
  std::string media_type;
};

struct ResolvedFile {
  std::string path;  // relative
  std::filesystem::path canonical;
};

struct ResolvedReference {
  std::string path;  // relative
  std::string kind;  // the kind's name: "markdown", "folder", "image", ...
  bool operator==(const ResolvedReference&) const = default;
};

class DocumentService {
 public:
  using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

  // `root` holds the reference files: the support folder's thread-documents/.
  explicit DocumentService(std::filesystem::path root);
  DocumentService(std::filesystem::path root, MonotonicClock clock, NameSource names);

  // Runs one of "open", "list", "read", "write", "create" and "detach" for the chat.
  std::expected<nlohmann::json, error::Error> execute(std::string_view session_id, std::string_view working_directory,
                                                      const DocumentRequest& request);

  // The chat's attached documents in the order they were attached; callers hold the documents lock.
  std::expected<std::vector<core::protocol::DocumentRef>, error::Error> refs(std::string_view session_id) const;
  std::expected<void, error::Error> write_refs(std::string_view session_id,
                                               const std::vector<core::protocol::DocumentRef>& references) const;

  // The side panel's viewer: an image, PDF, HTML, text, video or audio file within its kind's limit.
  std::expected<ViewerFile, error::Error> read_media(std::string_view working_directory, std::string_view path) const;

  // A regular file of the chat with its canonical path, for the browser.
  std::expected<ResolvedFile, error::Error> resolve_file(std::string_view working_directory,
                                                         std::string_view path) const;

  // Files changed at or after `since`, newest first; a folder with more than four of them stands for
  // them once. Empty when the working directory cannot be opened.
  std::vector<core::protocol::DocumentEntry> changed_since(std::string_view working_directory,
                                                           std::chrono::system_clock::time_point since,
                                                           std::size_t limit);

  // The given paths that the viewer can show, in order, each once.
  std::vector<core::protocol::DocumentEntry> viewable_entries(std::string_view working_directory,
                                                              const std::vector<std::string>& paths,
                                                              std::size_t limit) const;

  // The walk of a SafeRoot's path, shared by every caller for five seconds.
  FoundList search(const std::filesystem::path& root);

  // The relative path of an existing file (or real folder) that a message's path text names inside
  // the root; relative, absolute or "~/" texts are accepted.
  static std::optional<std::string> resolve_reference(const SafeRoot& root, bool folder, std::string_view candidate);

  // One entry per reference, empty where it names nothing usable; from the 201st on, always empty.
  std::vector<std::optional<ResolvedReference>> resolve_references(
      std::string_view working_directory, const std::vector<core::protocol::FileReference>& references);

  // The thread-documents block to append to a prompt, or the empty text when there is nothing to say.
  std::expected<std::string, error::Error> prompt_with_attachments(
      std::string_view session_id, std::string_view working_directory,
      const std::optional<core::protocol::DocumentViewing>& viewing, const std::vector<nlohmann::json>& attached);

 private:
  std::filesystem::path reference_file(std::string_view session_id) const;
  std::expected<nlohmann::json, error::Error> list(const SafeRoot& root, const std::filesystem::path& folder,
                                                   const std::string& relative,
                                                   const std::vector<core::protocol::DocumentRef>& references) const;
  // Nothing when the path is no file the panel shows without editing (Markdown included).
  std::expected<std::optional<nlohmann::json>, error::Error> open_viewable(const SafeRoot& root,
                                                                           std::string_view path) const;

  std::filesystem::path root_;
  MonotonicClock clock_;
  NameSource names_;
  base::sync::PoisonableMutex documents_lock_{"documents"};
  base::sync::PoisonableMutex search_lock_{"search"};
  std::optional<SearchCache> search_cache_;  // guarded by search_lock_
};

}  // namespace pi::documents
