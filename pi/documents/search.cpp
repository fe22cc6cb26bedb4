/*
 * Collects the files and folders of a tree with a queue instead of recursion. walk takes a folder
 * off the front, reads its entries, filters them by name and type, and puts subfolders at the
 * back. Types come from the directory entry where the file system supplies them; lstat fills in
 * the rest. A folder that cannot be read contributes no entries and does not stop the walk.
 */
#include "pi/documents/search.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string_view>

#include <dirent.h>
#include <sys/stat.h>

#include "base/text/utf8.hpp"
#include "pi/documents/kinds.hpp"

namespace pi::documents {
namespace {

constexpr std::array<std::string_view, 9> kSkippedFolders = {
    "Pods", "venv", "target", "vendor", "__pycache__", "DerivedData", "node_modules", "site-packages",
    "bower_components"};

struct Folder {
  std::filesystem::path path;
  std::string prefix;  // relative path; empty at the root
  int level = 0;
};

struct Entry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// At most `budget` entries of the folder, sorted by name; nothing when it cannot be read.
std::vector<Entry> read_entries(const std::filesystem::path& folder, std::size_t budget) {
  std::vector<Entry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (entries.size() < budget) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), entry->d_type});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// With lstat a link is described as itself, so it cannot pass for the file or folder it leads to.
std::optional<struct stat> own_metadata(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

std::chrono::system_clock::time_point modified_time(const struct stat& info) {
  const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  // The cast is needed where the system clock ticks more coarsely than in nanoseconds.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

bool skipped_folder(std::string_view name) {
  return name.starts_with('.') || std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end();
}

bool listed_file(std::string_view name) {
  return !name.starts_with('.') && !is_code_file(name) && file_type(name).has_value();
}

}  // namespace

std::vector<Found> walk(const std::filesystem::path& root) {
  std::vector<Found> found;
  std::deque<Folder> queue{{root, "", 0}};
  std::size_t examined = 0;
  while (!queue.empty() && examined < kSearchEntryLimit) {
    const Folder folder = std::move(queue.front());
    queue.pop_front();
    // The budget is one more than what is left of the limit. With 39,990 entries examined it is
    // 11: ten are handled, and an eleventh, if present, ends the walk.
    for (const Entry& entry : read_entries(folder.path, kSearchEntryLimit - examined + 1)) {
      if (++examined > kSearchEntryLimit) return found;
      if (!base::text::is_valid_utf8(entry.name)) continue;
      const std::filesystem::path path = folder.path / entry.name;
      std::string relative = folder.prefix.empty() ? entry.name : folder.prefix + "/" + entry.name;
      unsigned char type = entry.type;
      std::optional<struct stat> info;
      if (type == DT_UNKNOWN) {
        info = own_metadata(path);
        if (!info) continue;
        // Links and special files stay DT_UNKNOWN and match neither branch below, so they are not
        // reported.
        type = S_ISREG(info->st_mode) ? DT_REG : S_ISDIR(info->st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (type == DT_REG) {
        if (!listed_file(entry.name)) continue;
        if (!info) info = own_metadata(path);
        if (!info) continue;
        found.push_back({std::move(relative), modified_time(*info), false});
      } else if (type == DT_DIR) {
        if (skipped_folder(entry.name)) continue;
        if (!info) info = own_metadata(path);
        // A folder whose metadata cannot be read is still reported, with the clock's epoch as its
        // time, whereas such a file is dropped.
        const auto modified = info ? modified_time(*info) : std::chrono::system_clock::time_point{};
        // Must come before the next line, which moves relative away; the queue takes its own copy
        // as the prefix of the children.
        if (folder.level < kSearchDepth) queue.push_back({path, relative, folder.level + 1});
        found.push_back({std::move(relative), modified, true});
      }
    }
  }
  return found;
}

}  // namespace pi::documents
