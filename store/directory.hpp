#pragma once
// Folders typed by the user: made absolute and clean, and listed for the folder picker of a new chat.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.hpp"

namespace store::directory {

struct DirectoryEntry {
  std::string name;
  std::string path;  // the listed folder joined with the name
  bool hidden = false;  // the name begins with "."
  bool operator==(const DirectoryEntry&) const = default;
};

struct DirectoryListing {
  std::string path;    // absolute and clean
  std::string parent;  // empty for the root folder
  std::vector<DirectoryEntry> directories;  // at most 1,000, by the bytes of their names
};

// A text beginning with "/" is taken as it is, any other is joined to the current folder; the result
// is cleaned lexically (no link is followed). Fails with "directory path is invalid".
std::expected<std::string, StoreError> absolute_clean(std::string_view text);

// The subfolders of the folder (the home folder for a blank text); no "~" expansion.
std::expected<DirectoryListing, StoreError> list_directories(std::string_view text);

}  // namespace store::directory
