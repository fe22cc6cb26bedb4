/*
 * Turns the paths that messages mention into files and folders of the working directory.
 * resolve_references tries each text in three stages: as a path from the root, then below the
 * folders given as near, and last by name among the entries of the shared walk. The first stage
 * that succeeds wins. The first two go through resolve_reference, which checks the disk, while the
 * last picks from the walk's list.
 */
#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include "core/markdown.hpp"
#include "pi/documents/file.hpp"
#include "pi/documents/path.hpp"
#include "pi/documents/service.hpp"

namespace pi::documents {
namespace {

using core::protocol::FileReference;

constexpr std::size_t kResolvedReferenceLimit = 200;
constexpr std::size_t kNearFolderLimit = 4;

// "./docs/plan/" becomes "docs/plan", the form in which the walk reports its paths.
std::string_view needle_of(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

bool lies_under(const std::string& path, const std::vector<std::string>& folders) {
  // The added slash keeps "docs" from covering "docs-old/a.md".
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return path.starts_with(folder + "/"); });
}

bool matches(const Found& entry, bool folder, std::string_view needle) {
  if (entry.folder != folder) return false;
  const std::string_view path = entry.path;
  // The needle must start at a component boundary: "plan.md" matches "docs/plan.md" but not
  // "docs/myplan.md".
  return path == needle || (path.size() > needle.size() && path.ends_with(needle) &&
                            path[path.size() - needle.size() - 1] == '/');
}

// The searched entry of that name, preferring one under a near folder and then the newest; on a
// complete tie the later one of the walk.
std::optional<std::string> best_match(const std::vector<Found>& found, bool folder, std::string_view needle,
                                      const std::vector<std::string>& near) {
  const Found* best = nullptr;
  std::tuple<bool, std::chrono::system_clock::time_point> best_key;
  for (const Found& entry : found) {
    if (!matches(entry, folder, needle)) continue;
    // Tuples compare from the left, so an old entry under a near folder beats a newer one
    // elsewhere, and time decides only between equals.
    const auto key = std::tuple(lies_under(entry.path, near), entry.modified);
    if (best == nullptr || key >= best_key) {
      best = &entry;
      best_key = key;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->path;
}

}  // namespace

std::optional<std::string> DocumentService::resolve_reference(const SafeRoot& root, bool folder,
                                                              std::string_view candidate) {
  auto relative = normalize_path(root.path(), candidate, folder);
  if (!relative) return std::nullopt;
  auto resolved = root.resolve(*relative);
  if (!resolved) return std::nullopt;
  if (folder) {
    // A link to a folder is no folder of the chat's own.
    struct stat own {};
    // lstat is needed because resolve leaves the last component unexamined, and stat would follow
    // a link there.
    if (::lstat(resolved->c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return std::nullopt;
  } else if (!regular_file(root.path(), *resolved, *relative)) {
    return std::nullopt;
  }
  return std::move(*relative);
}

std::vector<std::optional<ResolvedReference>> DocumentService::resolve_references(
    std::string_view working_directory, const std::vector<FileReference>& references) {
  // Sized in advance so that answer[i] belongs to references[i]; every early exit simply leaves
  // its slot empty.
  std::vector<std::optional<ResolvedReference>> answer(references.size());
  const auto root = SafeRoot::open(working_directory);
  if (!root) return answer;
  FoundList found;  // walked at most once per call, and only when some reference needs it
  const std::size_t count = std::min(references.size(), kResolvedReferenceLimit);
  for (std::size_t i = 0; i < count; ++i) {
    const FileReference& reference = references[i];
    const auto candidate = core::markdown::file_candidate(reference.text, true);
    if (!candidate) continue;
    const bool folder = candidate->kind == core::markdown::FileKind::folder;
    const std::string& path = candidate->path;

    std::optional<std::string> resolved = resolve_reference(*root, folder, path);
    // An absolute or "~/" text names one definite place, so when that fails no similar name is
    // looked up instead.
    if (!resolved && !path.starts_with('/') && !path.starts_with("~/")) {
      const std::string_view needle = needle_of(path);
      std::vector<std::string> near;
      for (std::size_t n = 0; n < std::min(reference.near.size(), kNearFolderLimit); ++n) {
        // Near folders that cannot be normalised are dropped, but they still count towards the
        // four that are considered.
        if (auto folder_path = normalize_path(root->path(), reference.near[n], true)) near.push_back(*folder_path);
      }
      // The order of the near folders matters here: the first one that contains the needle wins,
      // whatever the files' times.
      for (const std::string& base : near) {
        resolved = resolve_reference(*root, folder, base + "/" + std::string(needle));
        if (resolved) break;
      }
      if (!resolved) {
        // The walk is costly, so it waits until both direct attempts have failed and then serves
        // the remaining references too.
        if (!found) found = search(root->path());
        resolved = best_match(*found, folder, needle, near);
      }
    }
    if (resolved) {
      answer[i] = ResolvedReference{.path = std::move(*resolved),
                                    .kind = std::string(core::markdown::file_kind_name(candidate->kind))};
    }
  }
  return answer;
}

}  // namespace pi::documents
