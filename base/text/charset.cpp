/*
 * Finds the charset parameter of a Content-Type value and converts bytes from a named character
 * set to UTF-8 through iconv. Names of UTF-8, the empty name and names iconv refuses skip the
 * conversion and have their bytes read as UTF-8 directly. A converter lives for a single call.
 */
#include "base/text/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <ranges>

#include "base/text/utf8.hpp"

namespace base::text {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Changes A to Z alone, so the result does not depend on the process's locale.
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return out;
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

class Converter {
 public:
  explicit Converter(const std::string& from) : handle_(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (valid()) iconv_close(handle_);
  }
  // A copy would close the same handle twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports failure as -1 cast to the handle type, not as null.
  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  std::string convert(std::string_view bytes) {
    std::string out;
    char buffer[4096];
    // iconv asks for a non-const pointer but does not write to the input.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
      char* next = buffer;
      std::size_t out_left = sizeof buffer;
      const auto done = iconv(handle_, &in, &in_left, &next, &out_left);
      out.append(buffer, static_cast<std::size_t>(next - buffer));
      // E2BIG only means that the buffer is full: iconv has already moved the input pointer on,
      // and the next round continues from there with the buffer empty again.
      if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
      // An invalid or cut-off sequence: one replacement, then go on after its first byte.
      append_utf8(out, kReplacementCharacter);
      ++in;
      --in_left;
      // Puts the converter back in its initial state after the failed sequence.
      iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t handle_;
};

}  // namespace

std::string charset_of(std::string_view content_type) {
  // The first piece is the media type itself, so the search starts at the second.
  for (const auto piece : content_type | std::views::split(';') | std::views::drop(1)) {
    const auto parameter = trim_spaces(std::string_view(piece.begin(), piece.end()));
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos || ascii_lower(trim_spaces(parameter.substr(0, equals))) != "charset") continue;
    auto value = trim_spaces(parameter.substr(equals + 1));
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

std::string decode_charset(std::string_view bytes, std::string_view charset) {
  const auto name = ascii_lower(charset);
  if (name.empty() || name == "utf-8" || name == "utf8") return decode_utf8_lossy(bytes);
  Converter converter{std::string(charset)};
  if (!converter.valid()) return decode_utf8_lossy(bytes);
  return decode_utf8_lossy(converter.convert(bytes));
}

}  // namespace base::text
