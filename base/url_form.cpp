/*
 * Reads and writes form-encoded pairs. Reading splits at the raw "&" and "=" before it decodes the
 * parts, so an escaped separator stays inside its name or value; writing escapes those characters
 * within names and values for the same reason.
 */
#include "base/url_form.hpp"

#include <algorithm>
#include <ranges>

#include "base/text/utf8.hpp"
#include "base/url_percent.hpp"

namespace base::url {

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  // This must come before percent-decoding, or an escaped plus would turn into a space: "a+b%2Bc"
  // is to give "a b+c".
  std::ranges::replace(spaced, '+', ' ');
  return base::text::decode_utf8_lossy(percent_decode(spaced));
}

FormPairs form_pairs(std::string_view text) {
  FormPairs pairs;
  for (const auto piece : text | std::views::split('&')) {
    const std::string_view part(piece.begin(), piece.end());
    if (part.empty()) continue;
    const auto equals = part.find('=');
    // Without "=" `equals` is npos and substr takes the whole piece as the name; "a=b=c" gives "a"
    // and "b=c".
    pairs.emplace_back(form_decode(part.substr(0, equals)),
                       equals == std::string_view::npos ? std::string() : form_decode(part.substr(equals + 1)));
  }
  return pairs;
}

void append_form_component(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F too.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '*' || byte == '-' || byte == '.' || byte == '_';
    if (plain) {
      out.push_back(c);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
}

std::string form_text(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // `out` is empty just before the first pair, since even an empty pair writes "=".
    if (!out.empty()) out.push_back('&');
    append_form_component(out, name);
    out.push_back('=');
    append_form_component(out, value);
  }
  return out;
}

}  // namespace base::url
