/*
 * Turns the host of a URL into its normal written form. parse_host picks the route: text in
 * brackets is read as IPv6, an opaque host is checked and encoded, and any other host is
 * percent-decoded, lowercased and checked as a domain, then read as IPv4 if its last label is a
 * number. Addresses are parsed to numbers and written anew, so different spellings of one address
 * give the same text.
 */
#include "base/url_host.hpp"

#include <algorithm>
#include <vector>

#include "base/try.hpp"
#include "base/url_percent.hpp"
#include "base/text/concat.hpp"

namespace base::url {
namespace {

// Any part above this is refused anyway; counting stops here so that long digit runs cannot overflow.
constexpr std::uint64_t kNumberCap = std::uint64_t(1) << 33;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives at least one part, so callers may use back() at once: "" gives one empty part, and "a."
// gives "a" and an empty one. The parts are views into `text`.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 host: decimal, "0x" hex (a bare "0x" is zero) or octal with a leading zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  // Tested before a prefix is removed, because no digits after "0x" count as zero while an empty
  // part is no number.
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = hex_digit(c);
    // hex_digit accepts digits up to 15, so the radix test is what refuses "08" as octal and "1a"
    // as decimal.
    if (digit < 0 || digit >= radix) return std::nullopt;
    // The largest step is 2^33 * 16 + 15, which fits in 64 bits, and a capped value still lies
    // above the highest limit in parse_ipv4, 2^32.
    value = std::min(value * radix + digit, kNumberCap);
  }
  return value;
}

// Whether a domain must be read as an IPv4 address: its last label (a trailing dot ignored) is a number.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone are enough, even where they do not parse: "09" is bad octal, but the host must
  // then fail as IPv4 and not pass as a name.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

bool forbidden_host_character(unsigned char c) {
  // The length is given because the list starts with a NUL, which would otherwise end it at once.
  return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(char(c)) != std::string_view::npos;
}

bool forbidden_domain_character(unsigned char c) {
  return forbidden_host_character(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
         label[2] == '-' && label[3] == '-';
}

std::expected<std::string, UrlError> parse_opaque_host(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (forbidden_host_character(c)) return std::unexpected(UrlError::forbidden_host_character);
    append_encoded(out, c, EncodeSet::c0_control);
  }
  return out;
}

// Domain to ASCII for domains that are ASCII already, where the mapping is lowercasing. Everything
// else would need the international mapping tables, which this parser does not carry.
std::expected<std::string, UrlError> ascii_domain(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (const char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected(UrlError::international_domain);
    out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  }
  // A label starting with "xn--" is the ASCII form of an international name, so it is refused like
  // the non-ASCII form.
  for (const auto label : split_dots(out)) {
    if (starts_with_ace_prefix(label)) return std::unexpected(UrlError::international_domain);
  }
  for (const char c : out) {
    if (forbidden_domain_character(c)) return std::unexpected(UrlError::forbidden_host_character);
  }
  return out;
}

}  // namespace

std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  // One trailing dot is ignored: "1.2.3.4." splits into five parts and the empty last one goes.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError::invalid_ipv4);
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected(UrlError::invalid_ipv4);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError::invalid_ipv4);
  }
  // The last number fills all the bytes that the others leave: below 2^8 with four numbers, 2^24
  // with two, 2^32 with one.
  const std::uint64_t last_limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::unexpected(UrlError::invalid_ipv4);
  std::uint64_t address = numbers.back();
  // "127.1" gives 1 + (127 << 24) = 0x7F000001, which is 127.0.0.1. The limits above keep the sum
  // within 32 bits.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::uint32_t(address);
}

std::optional<std::array<std::uint8_t, 4>> parse_dotted_quad(std::string_view text) {
  const auto parts = split_dots(text);
  if (parts.size() != 4) return std::nullopt;
  std::array<std::uint8_t, 4> octets{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto part = parts[i];
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (const char c : part) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + unsigned(c - '0');
    }
    if (value > 255) return std::nullopt;
    octets[i] = std::uint8_t(value);
  }
  return octets;
}

// Fills the eight 16-bit pieces from the left. `piece` is the next one to fill, and `compress`
// remembers the index just after a "::", so that the pieces behind it can be moved to the end once
// their number is known.
std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t at = 0;
  // The end of the text reads as -1, a value that no byte can have.
  const auto c = [&]() -> int { return at < text.size() ? static_cast<unsigned char>(text[at]) : -1; };

  if (c() == ':') {
    if (at + 1 >= text.size() || text[at + 1] != ':') return std::nullopt;
    at += 2;
    // The "::" takes up one zero piece itself, so `piece` moves on as well.
    compress = ++piece;
  }
  while (c() != -1) {
    if (piece == 8) return std::nullopt;
    if (c() == ':') {
      // With a second "::" it would be unclear how many zeros each stands for.
      if (compress) return std::nullopt;
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && c() != -1 && hex_digit(char(c())) >= 0) {
      value = value * 16 + unsigned(hex_digit(char(c())));
      ++at;
      ++length;
    }
    if (c() == '.') {
      // An IPv4 tail fills the last two pieces.
      if (length == 0 || piece > 6) return std::nullopt;
      // The digits were read as hex above, so go back and read them again as decimal.
      at -= length;
      int numbers_seen = 0;
      while (c() != -1) {
        if (numbers_seen > 0) {
          if (c() != '.' || numbers_seen >= 4) return std::nullopt;
          ++at;
        }
        if (c() == -1 || !is_digit(char(c()))) return std::nullopt;
        std::optional<unsigned> octet;
        while (c() != -1 && is_digit(char(c()))) {
          const unsigned digit = unsigned(c() - '0');
          if (!octet) {
            octet = digit;
          } else if (*octet == 0) {
            // A further digit after a leading zero is refused, so "0" is fine and "01" is not.
            return std::nullopt;
          } else {
            octet = *octet * 10 + digit;
          }
          if (*octet > 255) return std::nullopt;
          ++at;
        }
        // Two octets share a piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8. The index therefore
        // moves on after the second and the fourth.
        address[piece] = std::uint16_t(address[piece] * 0x100 + *octet);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (c() == ':') {
      ++at;
      // A single colon can't end the address. In "1::" the second colon is still ahead here, and
      // the next round takes it.
      if (c() == -1) return std::nullopt;
    } else if (c() != -1) {
      return std::nullopt;
    }
    address[piece++] = std::uint16_t(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first, and zeros take their places. For
    // "1::2", `compress` is 2 and `piece` is 3, so one swap brings the 2 from index 2 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  std::optional<std::size_t> compress;
  // Starting at 1 with a strict comparison leaves a lone zero piece written as "0", and the first
  // of two equally long runs wins.
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > longest) {
      longest = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // After an earlier piece its colon is already written, so one more completes the "::"; at
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      // The loop's own increment skips the last piece of the run.
      i += longest - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Leading zeros are dropped but the last digit is kept: 0x00A0 gives "a0" and 0 gives "0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out.push_back(kHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::expected<std::string, UrlError> parse_host(std::string_view text, bool opaque) {
  if (!text.empty() && text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return std::unexpected(UrlError::invalid_ipv6);
    const auto address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) return std::unexpected(UrlError::invalid_ipv6);
    return base::text::concat({"[", serialize_ipv6(*address), "]"});
  }
  if (opaque) return parse_opaque_host(text);
  // Decoding comes first so that the checks see the real characters: an escaped slash is refused
  // and escaped digits can form an IPv4 address. TRY returns from this function on an error.
  std::string domain = TRY(ascii_domain(percent_decode(text)));
  if (!ends_in_number(domain)) return domain;
  return serialize_ipv4(TRY(parse_ipv4(domain)));
}

}  // namespace base::url
