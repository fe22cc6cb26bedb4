#pragma once
// A chat's working directory, opened once by its real path, below which every path a client, an
// agent or a message names for the chat's files is resolved without passing through a link.
#include <expected>
#include <filesystem>
#include <string_view>

#include "pi/error.hpp"

namespace pi::documents {

class SafeRoot {
 public:
  // Fails with the system's text when the real path cannot be taken, and with "chat working directory
  // is unavailable" when it is not a folder.
  static std::expected<SafeRoot, error::Error> open(std::string_view working_directory);

  // The absolute path of a relative document path below the root. Every folder on the way that exists
  // must not be a link; the last component is not examined (a link there is judged by its opener).
  std::expected<std::filesystem::path, error::Error> resolve(std::string_view relative) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit SafeRoot(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace pi::documents
