#pragma once
// The RFC 5322 text of a draft: To, Subject (RFC 2047 encoded words when it is not ASCII), the MIME
// headers of plain UTF-8 text, an optional Cc, and the body as the caller wrote it. Gmail adds the
// sender and the rest.
#include <optional>
#include <string>
#include <string_view>

namespace relay::gmail::tools {

// The text split at every control character, the pieces joined by single spaces and trimmed, so a
// value can never start a header line of its own.
std::string header_text(std::string_view text);

// The Subject field's value: the subject itself when it is ASCII, else encoded words of at most 45
// bytes of whole characters each, folded onto lines of their own.
std::string subject_field(std::string_view subject);

std::string draft_message(std::string_view to, std::string_view subject, std::string_view body,
                          std::optional<std::string_view> cc);

}  // namespace relay::gmail::tools
