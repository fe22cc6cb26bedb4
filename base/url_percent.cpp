/*
 * Writes bytes as %XX and turns them back, with one table of reserved characters for each URL
 * part. append_encoded() works on a single byte so that the parser can feed it as it reads, while
 * the two whole-text encoders ignore those tables and keep only a short list of characters. No
 * table holds '%', so text already encoded passes through append_encoded() unchanged, whereas the
 * whole-text encoders turn '%' into "%25".
 */
#include "base/url_percent.hpp"

#include <string_view>

namespace base::url {
namespace {

bool in_set(unsigned char byte, EncodeSet set) {
  // Controls, DEL and all bytes from 0x80 up are encoded in every set, so the lists below need
  // only printable characters.
  if (byte < 0x20 || byte > 0x7E) return true;
  const auto any_of = [byte](std::string_view bytes) { return bytes.find(char(byte)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return any_of(" \"<>`");
    case EncodeSet::query:
      return any_of(" \"#<>");
    case EncodeSet::special_query:
      return any_of(" \"#<>'");
    case EncodeSet::path:
      return any_of(" \"#<>?`{}");
    case EncodeSet::userinfo:
      return any_of(" \"#<>?`{}/:;=@[\\]^|");
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (!in_set(byte, set)) {
    out.push_back(char(byte));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  // High half first: 0x2F gives '2' and then 'F'.
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a trailing "%" or "%4" is copied as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // Skips the digits, so a decoded '%' isn't decoded again: "%2541" gives "%41".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

namespace {

// Every byte but the letters, digits, "-", "_", "~" and, when `keep_dot`, ".", as %XX.
std::string encode_all_but_unreserved(std::string_view text, bool keep_dot) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '~' || (keep_dot && c == '.');
    if (kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

}  // namespace

std::string encode_path_segment(std::string_view text) { return encode_all_but_unreserved(text, false); }

std::string encode_component(std::string_view text) { return encode_all_but_unreserved(text, true); }

}  // namespace base::url
