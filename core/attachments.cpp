/*
 * Decides from a document's name and bytes alone whether it is accepted and as which type. The
 * name is checked first, then the type its extension gives, then whether the content fits that
 * type; the first check to fail picks the error returned.
 */
#include "core/attachments.hpp"

#include "base/text/control.hpp"
#include "base/text/utf8.hpp"

namespace core::attachments {
namespace {

constexpr std::size_t kLongestName = 255;  // bytes
constexpr std::string_view kPdfSignature = "%PDF-";
constexpr std::string_view kZipSignature = "PK\x03\x04";
constexpr std::string_view kWordBody = "word/document.xml";

// Folds only `text`, so `lower` must already be in lower case.
bool equal_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// A name that is not UTF-8 is refused too: it could not be shown, stored or sent on as text.
bool acceptable_name(std::string_view name) {
  if (name.size() > kLongestName) return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  return base::text::is_valid_utf8(name) && !base::text::has_control_character(name);
}

bool plain_text(std::string_view content) {
  // UTF-16 text holds a zero byte for each ASCII character, so a byte order mark has to excuse it
  // from the zero-byte test.
  const bool utf16 = content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF");
  return utf16 || content.find('\0') == std::string_view::npos;
}

bool content_matches(std::string_view type, std::string_view content) {
  if (type == kPdf) return content.starts_with(kPdfSignature);
  // Other zip files share the signature; entry names stand uncompressed in a zip, so a plain
  // search finds the Word body.
  if (type == kDocx) return content.starts_with(kZipSignature) && content.find(kWordBody) != std::string_view::npos;
  return plain_text(content);  // md and csv
}

}  // namespace

std::optional<std::string_view> document_type(std::string_view name) {
  // The last dot counts: "a.csv.PDF" is looked up as "PDF", and "notes." as an empty extension.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  for (const std::string_view type : {kMarkdown, kPdf, kCsv, kDocx}) {
    if (equal_ignoring_ascii_case(extension, type)) return type;
  }
  return std::nullopt;
}

std::expected<std::string_view, std::string_view> validate_document(std::string_view name, std::string_view content) {
  if (!acceptable_name(name)) return std::unexpected(kInvalidName);
  const auto type = document_type(name);
  if (!type) return std::unexpected(kUnsupportedType);
  if (!content_matches(*type, content)) return std::unexpected(kContentMismatch);
  return *type;
}

}  // namespace core::attachments
