/*
 * Turns paths named by a caller into files or entry lists under one working directory. Each public
 * method opens a SafeRoot first; a path from the caller is then normalized against it and resolved
 * inside it before the file itself is touched. The two single-file methods stop with an error at
 * the first step that fails, while the two list methods leave out what fails and still answer. The
 * change list starts from search, which shares one cached walk of the tree under a lock.
 */
#include <algorithm>
#include <map>

#include "base/try.hpp"
#include "pi/documents/errors.hpp"
#include "pi/documents/file.hpp"
#include "pi/documents/kinds.hpp"
#include "pi/documents/path.hpp"
#include "pi/documents/real_path.hpp"
#include "pi/documents/service.hpp"

namespace pi::documents {
namespace {

using core::markdown::FileKind;
using core::protocol::DocumentEntry;

constexpr std::string_view kNotShown = "the side panel shows images, PDFs, HTML, text, video and audio";
// A folder with more changed files than this stands for them in a change list.
constexpr std::size_t kFilesShownPerFolder = 4;

struct ViewerLimit {
  std::uint64_t bytes;
  std::string_view message;
};

// The limit and its message come as a pair so that the read can refuse a file with the text that
// fits its kind. Kinds without a case of their own share the 20 MiB limit.
ViewerLimit viewer_limit(FileKind kind) {
  switch (kind) {
    case FileKind::html:
    case FileKind::text:
      return {2 * 1024 * 1024, "file exceeds the 2 MiB viewer limit for text"};
    case FileKind::video:
    case FileKind::audio:
      return {64 * 1024 * 1024, "file exceeds the 64 MiB viewer limit for video"};
    default:
      return {20 * 1024 * 1024, "file exceeds the 20 MiB viewer limit"};
  }
}

// "src/ui/a.cpp" gives "src/ui"; "a.cpp" has no slash and gives an empty string, which
// changed_since reads as the top level.
std::string parent_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool contains(const std::vector<DocumentEntry>& entries, const std::string& path) {
  return std::any_of(entries.begin(), entries.end(), [&](const DocumentEntry& entry) { return entry.path == path; });
}

}  // namespace

std::expected<ViewerFile, error::Error> DocumentService::read_media(std::string_view working_directory,
                                                                    std::string_view path) const {
  const SafeRoot root = TRY(SafeRoot::open(working_directory));
  std::string relative = TRY(normalize_path(root.path(), path, false));
  // The type comes from the relative path, before the file is resolved or read. A kind the panel
  // cannot show is thus refused without loading its bytes, and the kind is known in time to choose
  // the size limit.
  const auto type = file_type(relative);
  if (!type || !viewable_kind(type->kind)) return std::unexpected(refused(kNotShown));
  const ViewerLimit limit = viewer_limit(type->kind);
  const std::filesystem::path resolved = TRY(root.resolve(relative));
  std::string bytes = TRY(read_limited(root.path(), resolved, limit.bytes, limit.message));
  return ViewerFile{.path = std::move(relative), .bytes = std::move(bytes), .media_type = std::string(type->media_type)};
}

std::expected<ResolvedFile, error::Error> DocumentService::resolve_file(std::string_view working_directory,
                                                                        std::string_view path) const {
  const SafeRoot root = TRY(SafeRoot::open(working_directory));
  std::string relative = TRY(normalize_path(root.path(), path, false));
  const std::filesystem::path resolved = TRY(root.resolve(relative));
  TRY(regular_file(root.path(), resolved, relative));
  // The file can vanish between the check above and this call, so a failure here is still reported
  // as an I/O error for the relative path.
  auto canonical = real_path(resolved);
  if (!canonical) return std::unexpected(io_error(canonical.error(), relative));
  return ResolvedFile{.path = std::move(relative), .canonical = std::move(*canonical)};
}

std::vector<DocumentEntry> DocumentService::changed_since(std::string_view working_directory,
                                                          std::chrono::system_clock::time_point since,
                                                          std::size_t limit) {
  const auto root = SafeRoot::open(working_directory);
  // A working directory that cannot be opened gives an empty list, not an error.
  if (!root) return {};
  // Keeps the shared vector alive: the pointers collected below point into it, and another call
  // may replace the cache entry meanwhile.
  const FoundList found = search(root->path());
  std::vector<const Found*> changed;
  for (const Found& entry : *found) {
    if (!entry.folder && entry.modified >= since) changed.push_back(&entry);
  }
  // Newest first; files with equal times keep the order in which the walk found them.
  std::stable_sort(changed.begin(), changed.end(),
                   [](const Found* a, const Found* b) { return a->modified > b->modified; });
  std::map<std::string, std::size_t> per_folder;
  // Counts over all changed files before the limit is applied, so a folder is judged by its full
  // number. Only the direct parent is counted, and top-level files are not counted, so they are
  // never folded together.
  for (const Found* file : changed) {
    if (auto folder = parent_folder(file->path); !folder.empty()) ++per_folder[folder];
  }

  std::vector<DocumentEntry> answer;
  for (const Found* file : changed) {
    if (answer.size() >= limit) break;
    const std::string folder = parent_folder(file->path);
    // With five changed files in "docs" and one in "src", "docs" has 5 > 4 and becomes one folder
    // entry at the place of its newest file. The check below drops the same entry for the other
    // four, and the "src" file is listed by itself. The limit therefore counts entries, not files.
    DocumentEntry candidate = !folder.empty() && per_folder[folder] > kFilesShownPerFolder
                                  ? folder_entry(folder)
                                  : file_entry(file->path, file_type(file->path)->kind);
    if (!contains(answer, candidate.path)) answer.push_back(std::move(candidate));
  }
  return answer;
}

std::vector<DocumentEntry> DocumentService::viewable_entries(std::string_view working_directory,
                                                             const std::vector<std::string>& paths,
                                                             std::size_t limit) const {
  const auto root = SafeRoot::open(working_directory);
  if (!root) return {};
  std::vector<DocumentEntry> answer;
  for (const std::string& path : paths) {
    if (answer.size() >= limit) break;
    auto relative = normalize_path(root->path(), path, false);
    // The comparison uses the normalized path, so two spellings that normalize alike give one
    // entry. Skipped paths do not use up the limit.
    if (!relative || contains(answer, *relative)) continue;
    const auto type = file_type(*relative);
    // Code files are left out even when they have a known type.
    if (!type || is_code_file(*relative)) continue;
    auto resolved = root->resolve(*relative);
    if (!resolved || !regular_file(root->path(), *resolved, *relative)) continue;
    answer.push_back(file_entry(std::move(*relative), type->kind));
  }
  return answer;
}

FoundList DocumentService::search(const std::filesystem::path& root) {
  // Held for the whole walk, so that callers close together wait for one walk and share it.
  const auto cache = search_cache_.lock();
  // One walk is cached at a time, so a search of another root replaces it. Callers get a shared
  // pointer to a constant list, which stays valid after that.
  if (*cache && (*cache)->root == root && clock_() - (*cache)->taken < kSearchCacheAge) return (*cache)->found;
  // The walk finishes before the clock is read for the new entry, so a slow walk does not use up
  // its own cache age.
  FoundList found = std::make_shared<const std::vector<Found>>(walk(root));
  *cache = SearchCache{.root = root, .taken = clock_(), .found = found};
  return found;
}

}  // namespace pi::documents
