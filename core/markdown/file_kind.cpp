/*
 * Maps a file extension to its kind and media type by linear search through constant tables. An
 * extension is lowercased once and then compared exactly, so table entries must be lowercase to be
 * found. file_kind looks in the table of specific types first and then in the two lists of
 * plain-text extensions; is_code looks only in the second of those, which lets callers tell source
 * code from other text. The results are views of string literals and stay valid.
 */
#include <string>

#include "core/markdown.hpp"

namespace core::markdown {
namespace {

constexpr std::string_view kMarkdown = "text/markdown; charset=utf-8";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

struct Entry {
  std::string_view extension;
  FileKind kind;
  std::string_view media_type;
};

// Two extensions may share a media type, as mp4 and m4v do, but each has its own row, and the
// first match wins.
constexpr Entry kTable[] = {
    {"md", FileKind::markdown, kMarkdown},     {"markdown", FileKind::markdown, kMarkdown},
    {"png", FileKind::image, "image/png"},     {"jpg", FileKind::image, "image/jpeg"},
    {"jpeg", FileKind::image, "image/jpeg"},   {"gif", FileKind::image, "image/gif"},
    {"webp", FileKind::image, "image/webp"},   {"svg", FileKind::image, "image/svg+xml"},
    {"pdf", FileKind::pdf, "application/pdf"}, {"html", FileKind::html, kHtml},
    {"htm", FileKind::html, kHtml},            {"mp4", FileKind::video, "video/mp4"},
    {"m4v", FileKind::video, "video/mp4"},     {"mov", FileKind::video, "video/quicktime"},
    {"webm", FileKind::video, "video/webm"},   {"mp3", FileKind::audio, "audio/mpeg"},
    {"m4a", FileKind::audio, "audio/mp4"},     {"wav", FileKind::audio, "audio/wav"},
    {"aac", FileKind::audio, "audio/aac"},     {"ogg", FileKind::audio, "audio/ogg"},
};

// Plain text that is not source code; the code extensions below are plain text as well.
constexpr std::string_view kPlainTextExtensions[] = {"txt", "log", "json", "jsonl", "csv", "tsv", "diff", "patch",
                                                     "plist"};

// Entries here get the kind text from file_kind and are also refused as file references by
// file_candidate. Moving one to kPlainTextExtensions would make it eligible as a reference.
constexpr std::string_view kCodeExtensions[] = {
    "xml", "yaml", "yml", "toml", "ini", "env", "sql", "sh",    "css", "scss", "js",
    "mjs", "cjs",  "jsx", "ts",   "tsx", "py",  "rb",  "rs",    "go",  "swift", "kt",
    "java", "c",   "h",   "cc",   "cpp", "hpp", "m",   "php",   "lua", "gradle",
};

// Changes only A to Z and does not depend on the locale; bytes of other characters are copied as
// they are.
std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return lower;
}

// N is deduced from the array, so a list can grow without a count to keep in step.
template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view lower) {
  for (const std::string_view entry : list) {
    if (entry == lower) return true;
  }
  return false;
}

}  // namespace

std::string_view file_kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::markdown:
      return "markdown";
    case FileKind::image:
      return "image";
    case FileKind::folder:
      return "folder";
    case FileKind::pdf:
      return "pdf";
    case FileKind::html:
      return "html";
    case FileKind::text:
      return "text";
    case FileKind::video:
      return "video";
    case FileKind::audio:
      return "audio";
  }
  // Reached only by a value outside the enumeration.
  return "text";
}

// "TSX" becomes "tsx", is not in kTable, is found in kCodeExtensions and gives text with the
// plain-text media type. An empty or unknown extension gives nullopt.
std::optional<FileType> file_kind(std::string_view extension) {
  const std::string lower = ascii_lowercase(extension);
  for (const auto& entry : kTable) {
    if (entry.extension == lower) return FileType{entry.kind, entry.media_type};
  }
  if (listed(kPlainTextExtensions, lower) || listed(kCodeExtensions, lower)) {
    return FileType{FileKind::text, kPlainText};
  }
  return std::nullopt;
}

// The lowercased string is a temporary that lives until the end of the full expression, so the
// view passed to listed stays valid during the search.
bool is_code(std::string_view extension) { return listed(kCodeExtensions, ascii_lowercase(extension)); }

}  // namespace core::markdown
