#pragma once
// Reading and writing one Markdown document of a chat. A write replaces the document only when the
// client saw its current content (by revision), and readers always see the old or the new bytes whole.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "pi/documents/request.hpp"
#include "pi/error.hpp"

namespace pi::documents {

inline constexpr std::uint64_t kMarkdownLimit = 2 * 1024 * 1024;

struct DocumentText {
  std::string path;  // relative
  std::string markdown;
  std::string revision;
};

// {"markdown", "path", "revision"}.
nlohmann::json to_value(const DocumentText& text);

// The SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string revision(std::string_view bytes);

// A fresh unique text for temporary file names (a version 4 UUID outside tests).
using NameSource = std::function<std::string()>;

std::expected<DocumentText, error::Error> read_markdown(const std::filesystem::path& root,
                                                        const std::filesystem::path& path, std::string_view relative);

// Runs the "write" or "create" of `request` on the resolved path, creating missing folders. A created
// document gets mode 0666 before the umask (it is the user's own file); a written one keeps its mode.
std::expected<void, error::Error> write_markdown(const std::filesystem::path& root, const std::filesystem::path& path,
                                                 std::string_view relative, const DocumentRequest& request,
                                                 const NameSource& names);

}  // namespace pi::documents
