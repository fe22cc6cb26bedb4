// Readers of plain values: booleans, texts, numbers of each width, and any JSON value.
#include <nlohmann/json.hpp>

#include "core/read.hpp"

namespace core::read {
namespace {

// For a number already consumed: Input::invalid_type would consume the next value instead.
ReadError number_error(Input& input, std::string_view frame, const Number& number, std::string_view what) {
  return input.error(std::string(frame) + ": " + describe_number(number) + ", expected " + std::string(what));
}

// An integer of either sign; a float is the wrong type, however whole its value.
Result<Number> read_integer(Input& input, std::string_view what) {
  if (TRY(input.peek()) != Kind::number) return std::unexpected(input.invalid_type(what));
  const Number number = TRY(input.read_number());
  // `1.0` read as u8 gives "invalid type: floating point `1.0`, expected u8".
  if (number.type == Number::Type::floating) return std::unexpected(number_error(input, "invalid type", number, what));
  return number;
}

}  // namespace

Result<bool> read_bool(Input& input) {
  // The kind is checked first so that a mismatch names both what was found and what was expected;
  // a syntax error met by peek is returned as it is.
  if (TRY(input.peek()) != Kind::boolean) return std::unexpected(input.invalid_type("a boolean"));
  return input.read_bool();
}

// Nothing is converted to text: a number or null is refused. Optional members and std::optional
// take null before this reader is reached.
Result<std::string> read_string(Input& input) {
  if (TRY(input.peek()) != Kind::string) return std::unexpected(input.invalid_type("a string"));
  return input.read_string();
}

Result<double> read_f64(Input& input) {
  if (TRY(input.peek()) != Kind::number) return std::unexpected(input.invalid_type("f64"));
  const Number number = TRY(input.read_number());
  switch (number.type) {
    // Integers are accepted as doubles, but above 2^53 they may be rounded: 9007199254740993
    // becomes 9007199254740992.
    case Number::Type::unsigned_integer: return double(number.u);
    case Number::Type::signed_integer: return double(number.i);
    case Number::Type::floating: return number.f;
  }
  return number.f;
}

Result<std::uint64_t> read_unsigned(Input& input, std::uint64_t max, std::string_view what) {
  const Number number = TRY(read_integer(input, what));
  const bool in_range = number.type == Number::Type::signed_integer ? number.i >= 0 : number.u <= max;
  if (!in_range) return std::unexpected(number_error(input, "invalid value", number, what));
  // A signed number that gets here is not negative, so the cast keeps its value; number_from_text
  // gives `-0` as a signed 0, for example.
  return number.type == Number::Type::signed_integer ? std::uint64_t(number.i) : number.u;
}

Result<std::int64_t> read_signed(Input& input, std::int64_t min, std::int64_t max, std::string_view what) {
  const Number number = TRY(read_integer(input, what));
  // Non-negative integers can arrive as unsigned, so they are compared as unsigned: 200 for i8
  // fails 200 <= 127. The max >= 0 test comes first because a negative max would turn into a huge
  // unsigned bound.
  const bool in_range = number.type == Number::Type::signed_integer ? number.i >= min && number.i <= max
                                                                    : max >= 0 && number.u <= std::uint64_t(max);
  if (!in_range) return std::unexpected(number_error(input, "invalid value", number, what));
  // An unsigned number is at most max here, so it fits in int64.
  return number.type == Number::Type::signed_integer ? number.i : std::int64_t(number.u);
}

Result<nlohmann::json> read_any(Input& input) { return input.read_any(); }

Result<nlohmann::json> Reader<nlohmann::json>::read(Input& input) { return input.read_any(); }

}  // namespace core::read
