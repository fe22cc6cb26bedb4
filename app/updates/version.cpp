/*
 * Parses two version texts and compares them, first by their three numbers and then by their
 * pre-release lists. Parsing is strict, so text of another form ends in an empty result instead of
 * a guess. Parsed versions hold views into the texts they came from and live only within one
 * comparison.
 */
#include "app/updates/version.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace app::updates {
namespace {

struct Version {
  std::uint64_t numbers[3];
  // Views into the parsed text, empty for a release.
  std::vector<std::string_view> pre_release;
};

// Gives at least one part and keeps empty ones, "1..2" giving "1", "" and "2", so that the callers
// can reject them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> number(std::string_view text) {
  // At most 18 digits fit in 64 bits, so stoull cannot overflow and throw. "0" is accepted, "01"
  // is not.
  if (!all_digits(text) || text.size() > 18 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  return std::stoull(std::string(text));
}

std::optional<Version> parse(std::string_view text) {
  // Build metadata goes first because it may contain a "-": "1.2.3+a-b" is the release 1.2.3 and
  // has no pre-release.
  text = text.substr(0, text.find('+'));
  const auto dash = text.find('-');
  const auto core = split(text.substr(0, dash), '.');
  if (core.size() != 3) return std::nullopt;
  Version version{};
  for (int i = 0; i < 3; ++i) {
    const auto part = number(core[i]);
    if (!part) return std::nullopt;
    version.numbers[i] = *part;
  }
  if (dash != std::string_view::npos) {
    version.pre_release = split(text.substr(dash + 1), '.');
    for (const auto identifier : version.pre_release) {
      // Rejects "1.0.0-" and "1.0.0-rc..1".
      if (identifier.empty()) return std::nullopt;
    }
  }
  return version;
}

// Numeric identifiers compare as numbers and before alphanumeric ones; a longer list wins a tie.
std::strong_ordering compare_pre_release(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // The sizes are swapped on purpose: for a release against "rc.1" this compares 2 with 0, so the
  // release is greater. Two releases are equal.
  if (a.empty() || b.empty()) return b.size() <=> a.size();  // a release follows its pre-releases
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool a_number = all_digits(a[i]);
    const bool b_number = all_digits(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_number && b_number) {
      // The digit count decides before the text does, so "9" comes before "10" and no length can
      // overflow.
      order = a[i].size() != b[i].size() ? a[i].size() <=> b[i].size() : a[i] <=> b[i];
    } else if (a_number != b_number) {
      order = a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i] <=> b[i];
    }
    if (order != 0) return order;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::optional<bool> is_newer(std::string_view offered, std::string_view current) {
  const auto a = parse(offered);
  const auto b = parse(current);
  if (!a || !b) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (a->numbers[i] != b->numbers[i]) return a->numbers[i] > b->numbers[i];
  }
  // Reached only with equal numbers. Equal versions give false, so the running version is not
  // newer than itself.
  return compare_pre_release(a->pre_release, b->pre_release) > 0;
}

}  // namespace app::updates
