/*
 * Turns the text a window gives for its document into a cleaned path or a URL. The trimmed text is
 * sorted by its scheme: a file URL is cut down to its path, decoded, checked as UTF-8 and cleaned,
 * while an absolute path is only cleaned. Other non-empty text passes through trimmed.
 */
#include <cctype>

#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "mac/paths/paths.hpp"

namespace mac::paths {
namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme before the first ':', lower-cased, when the text has one.
std::optional<std::string> scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  // The first character must be a letter, so "/a:b" has no scheme and stays a path.
  if (colon == std::string_view::npos || colon == 0 || !ascii_letter(text[0])) return std::nullopt;
  std::string scheme;
  for (const char c : text.substr(0, colon)) {
    if (!ascii_letter(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

int hex_value(char c) {
  if (ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes each "%XX" to one byte and copies everything else, "+" included. An escape that is cut
// short or not hexadecimal, such as "%2" or "%zz", spoils the whole text.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    // For "%41", high is 4 and low is 1, which gives byte 65, "A".
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

// The path of a file URL; the host is dropped. A URL that names no path names no document: an empty
// path would read as "." and so as the service's own folder.
std::optional<std::string> file_path(std::string_view text) {
  // "file:/a" lacks the "://" and gives nothing.
  const auto separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(separator + 3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto path = rest.substr(slash);
  // Fragment and query are cut before decoding, so an escaped "%23" or "%3F" remains part of the
  // file name.
  path = path.substr(0, path.find('#'));
  path = path.substr(0, path.find('?'));
  auto decoded = percent_decoded(path);
  if (!decoded || !base::text::is_valid_utf8(*decoded)) return std::nullopt;
  return clean_path(*decoded);
}

}  // namespace

std::optional<std::pair<std::string, core::window::PathKind>> normalize_document_value(std::string_view text) {
  using core::window::PathKind;
  const auto trimmed = base::text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  const auto scheme = scheme_of(trimmed);
  if (scheme == "file") {
    auto path = file_path(trimmed);
    if (!path) return std::nullopt;
    return std::pair{std::move(*path), PathKind::from("document")};
  }
  // Relative text such as "notes.txt" fails this test and is returned as a url.
  if (!scheme && trimmed.starts_with('/')) return std::pair{clean_path(trimmed), PathKind::from("document")};
  return std::pair{std::string(trimmed), PathKind::from("url")};
}

}  // namespace mac::paths
