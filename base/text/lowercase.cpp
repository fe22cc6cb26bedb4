#include "base/text/lowercase.hpp"

#include <locale.h>
#include <wctype.h>

#include "base/text/utf8.hpp"

namespace base::text {
namespace {

// The C.UTF-8 locale carries the Unicode case tables whatever locale the process runs in.
locale_t unicode_locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return locale;
}

char32_t lower_scalar(char32_t scalar, locale_t locale) {
  if (scalar < 0x80) return scalar >= 'A' && scalar <= 'Z' ? scalar + ('a' - 'A') : scalar;
  if (locale == locale_t(0)) return scalar;
  return char32_t(::towlower_l(wint_t(scalar), locale));
}

}  // namespace

std::string lowercase(std::string_view text) {
  const locale_t locale = unicode_locale();
  std::string lowered;
  lowered.reserve(text.size());
  base::text::for_each_scalar(text, [&](char32_t scalar) {
    if (scalar == U'\u0130') {
      lowered += "i\xCC\x87";  // the only character whose full lower case is two characters
      return;
    }
    base::text::append_utf8(lowered, lower_scalar(scalar, locale));
  });
  return lowered;
}

}  // namespace base::text
