/*
 * Reads the number strictly, giving 0 instead of an error.
 */
#include "relay/ws/last_seq.hpp"

#include <charconv>

namespace relay::ws {

std::uint64_t read_last_seq(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Text left over after the digits counts as failure, so "12a" reads 0, not 12, as does a number
  // beyond 64 bits.
  if (error != std::errc{} || end != digits.data() + digits.size()) return 0;
  return number;
}

}  // namespace relay::ws
