#pragma once
// How a path text from a client, an agent or a message becomes a relative document path: components
// joined by single "/", with no empty, "." or ".." component, never beginning with "/" or "..", and
// "." only where the root itself is allowed. Nothing here follows a link below the root.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "pi/error.hpp"

namespace pi::documents {

// "~/" is taken from HOME; an absolute text must lie below `root` once its parent folder is resolved
// (so the last component may not exist yet); ".." is resolved without reading the disk.
std::expected<std::string, error::Error> normalize_path(const std::filesystem::path& root, std::string_view text,
                                                        bool allow_root);

// normalize_path with the root allowed only for folders; a file must have a Markdown extension.
std::expected<std::string, error::Error> document_path(const std::filesystem::path& root, std::string_view text,
                                                       bool folder);

// The lowercase extension of the last component with its dot (".md"), or empty when its only dot is
// its first character or it has none.
std::string extension(std::string_view path);

// Whether the path is the root or lies below it, compared by whole components.
bool within_root(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace pi::documents
