/*
 * Writes a draft as message text: header lines ended by CRLF, an empty line, then the body
 * untouched. The caller's header values pass through header_text, and the subject goes on to
 * subject_field, which leaves ASCII alone and packs anything else into base64 words.
 */
#include "relay/gmail/tools/draft.hpp"

#include <algorithm>

#include "base/text/base64.hpp"
#include "base/text/control.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "relay/gmail/tools/pieces.hpp"

namespace relay::gmail::tools {

namespace {

// 45 bytes become 60 base64 characters, and the 12 characters around them make 72, within RFC
// 2047's limit of 75 for one word.
constexpr std::size_t kEncodedWordBytes = 45;

}  // namespace

std::string header_text(std::string_view text) {
  const auto joined = joined_pieces(text, base::text::is_control);
  return std::string(base::text::trim_white_space(joined));
}

std::string subject_field(std::string_view subject) {
  if (std::ranges::all_of(subject, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(subject);
  }
  std::string field;
  const auto add_word = [&field](std::string_view chunk) {
    if (!field.empty()) field += "\r\n ";
    field += "=?UTF-8?B?" + base::base64::encode(chunk) + "?=";
  };
  std::size_t chunk_start = 0;
  for (std::size_t pos = 0; pos < subject.size();) {
    const auto start = pos;
    base::text::decode_next(subject, pos);
    // Cuts before the character that overflows: of 23 two-byte characters the last brings pos to
    // 46, so the first 22 form a word of 44 bytes and the next word starts at 44.
    if (pos - chunk_start > kEncodedWordBytes && start > chunk_start) {
      add_word(subject.substr(chunk_start, start - chunk_start));
      chunk_start = start;
    }
  }
  if (chunk_start < subject.size()) add_word(subject.substr(chunk_start));
  return field;
}

std::string draft_message(std::string_view to, std::string_view subject, std::string_view body,
                          std::optional<std::string_view> cc) {
  std::string message = "To: " + header_text(to) + "\r\n";
  // Cleaning comes before encoding, because header_text would break up the CRLF folds that
  // subject_field adds.
  message += "Subject: " + subject_field(header_text(subject)) + "\r\n";
  message += "MIME-Version: 1.0\r\n";
  message += "Content-Type: text/plain; charset=UTF-8\r\n";
  if (cc) message += "Cc: " + header_text(*cc) + "\r\n";
  message += "\r\n";
  message.append(body);
  return message;
}

}  // namespace relay::gmail::tools
