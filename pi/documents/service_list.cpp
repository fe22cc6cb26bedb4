/*
 * Answers the requests that only look at the working directory: the listing of one folder and the
 * description of a file the panel can show. list checks where a linked folder leads, filters the
 * directory entries by name and type, sorts them and returns them with the chat's references.
 * open_viewable has three outcomes: no value sends "open" on to the Markdown reading, a JSON value
 * is the finished answer, and an error ends the operation.
 */
#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "pi/documents/errors.hpp"
#include "pi/documents/file.hpp"
#include "pi/documents/kinds.hpp"
#include "pi/documents/path.hpp"
#include "pi/documents/real_path.hpp"
#include "pi/documents/reference_list.hpp"
#include "pi/documents/service.hpp"

namespace pi::documents {
namespace {

using core::markdown::FileKind;
using core::protocol::DocumentEntry;

constexpr std::size_t kListedEntryLimit = 1000;

// A listed folder that is a link must lead to a folder inside the root, as a linked file must.
std::expected<void, error::Error> folder_inside_root(const SafeRoot& root, const std::filesystem::path& folder,
                                                     std::string_view relative) {
  struct stat own {};
  // Anything but a link passes, even a folder that does not exist; opendir in list then reports
  // that.
  if (::lstat(folder.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) return {};
  auto real = real_path(folder);
  if (!real) return std::unexpected(io_error(real.error(), relative));
  if (!within_root(root.path(), *real)) return std::unexpected(refused(kOutsideRoot));
  return {};
}

std::optional<DocumentEntry> listed_entry(const std::filesystem::path& folder, const std::string& relative,
                                          const char* file_name) {
  // The decoded name is for the JSON answer and the name rules. The stat below needs the raw
  // bytes, since a name with invalid UTF-8 would not be found in its decoded form.
  std::string name = base::text::decode_utf8_lossy(file_name);
  if (name.starts_with('.') || name == "node_modules") return std::nullopt;
  std::string path = relative.empty() || relative == "." ? name : relative + "/" + name;
  struct stat info {};
  // stat follows links, so a link to a folder is listed as a folder. When it fails, the entry is
  // judged by its name like a file.
  if (::stat((folder / file_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return folder_entry(std::move(path));
  }
  const auto type = file_type(name);
  if (!type || is_code_file(name) || type->kind == FileKind::folder) return std::nullopt;
  return file_entry(std::move(path), type->kind);
}

}  // namespace

std::expected<nlohmann::json, error::Error> DocumentService::list(
    const SafeRoot& root, const std::filesystem::path& folder, const std::string& relative,
    const std::vector<core::protocol::DocumentRef>& references) const {
  TRY(folder_inside_root(root, folder, relative));
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(io_error(last_os_error(), relative));
  std::vector<DocumentEntry> entries;
  std::size_t examined = 0;
  bool truncated = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Tested before counting, so a folder of exactly 1000 entries is complete and the 1001st sets
    // truncated. Hidden and unlisted entries count too, which bounds the work and not just the
    // answer.
    if (examined == kListedEntryLimit) {
      truncated = true;
      break;
    }
    ++examined;
    if (auto listed = listed_entry(folder, relative, entry->d_name)) entries.push_back(std::move(*listed));
  }
  ::closedir(dir);
  // Folders come first, then files, each group in byte order of the paths. Sorting follows the
  // cut, so a truncated listing holds the entries readdir gave first, not the first by name.
  std::stable_sort(entries.begin(), entries.end(), [](const DocumentEntry& a, const DocumentEntry& b) {
    if (a.directory != b.directory) return a.directory;
    return a.path < b.path;
  });

  nlohmann::json listed = nlohmann::json::array();
  for (const DocumentEntry& entry : entries) listed.push_back(core::protocol::to_value(entry));
  return nlohmann::json{{"documents", to_value(references)},
                        {"entries", std::move(listed)},
                        {"path", relative},
                        {"truncated", truncated}};
}

std::expected<std::optional<nlohmann::json>, error::Error> DocumentService::open_viewable(
    const SafeRoot& root, std::string_view path) const {
  // A path that is no good is left to the Markdown reading, which reports it.
  auto relative = normalize_path(root.path(), path, false);
  if (!relative) return std::nullopt;
  const auto type = file_type(*relative);
  if (!type || !viewable_kind(type->kind)) return std::nullopt;
  // From here on the file is known to be of a viewable kind, so failures are returned as errors
  // and no longer left to the Markdown reading.
  const std::filesystem::path resolved = TRY(root.resolve(*relative));
  const std::uint64_t size = TRY(regular_file(root.path(), resolved, *relative));
  return nlohmann::json{
      {"path", *relative}, {"size", size}, {"type", std::string(core::markdown::file_kind_name(type->kind))}};
}

}  // namespace pi::documents
