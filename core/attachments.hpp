#pragma once
// Documents attached to a prompt: which file names are documents, and whether a name and its bytes
// may be accepted as one.
#include <expected>
#include <optional>
#include <string_view>

namespace core::attachments {

// The document types, used as the stored file's extension.
inline constexpr std::string_view kPdf = "pdf";
inline constexpr std::string_view kDocx = "docx";
inline constexpr std::string_view kMarkdown = "md";
inline constexpr std::string_view kCsv = "csv";

// The messages of validate_document, meant for the user.
inline constexpr std::string_view kInvalidName = "Invalid document name.";
inline constexpr std::string_view kUnsupportedType = "Choose a PDF, DOCX, MD, or CSV file.";
inline constexpr std::string_view kContentMismatch = "The document contents do not match its extension.";

// The type named by the text after the name's last "." in any ASCII letter case (a.tar.PDF is "pdf").
std::optional<std::string_view> document_type(std::string_view name);

// The document type when the name is acceptable and the bytes look like that type, or one of the
// three messages above.
std::expected<std::string_view, std::string_view> validate_document(std::string_view name, std::string_view content);

}  // namespace core::attachments
