#pragma once
// A JSON source that records are read from: JSON text (positions, duplicate keys seen as they stream)
// or a value that was already parsed (no positions). Readers of records, lists, maps and enumerations
// are written once against this interface and work on both.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace core::read {

// One reading error: the whole message, with " at line L column C" already appended for text sources.
struct ReadError {
  std::string message;
  bool operator==(const ReadError&) const = default;
};

template <class T>
using Result = std::expected<T, ReadError>;

enum class Kind { null, boolean, number, string, array, object };

// How deep arrays and objects that are read may nest, the outermost counting as the first.
inline constexpr std::size_t kDepthLimit = 127;

// A number keeps the kind it was written in: an integer (unsigned when it is not negative) or a float.
struct Number {
  enum class Type { unsigned_integer, signed_integer, floating };
  Type type = Type::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class Input {
 public:
  virtual ~Input() = default;

  virtual bool is_text() const = 0;

  // The kind of the next value, without consuming it. Text: syntax errors end the read here.
  virtual Result<Kind> peek() = 0;

  virtual Result<void> read_null() = 0;
  virtual Result<bool> read_bool() = 0;
  virtual Result<Number> read_number() = 0;
  virtual Result<std::string> read_string() = 0;

  // Objects: begin_object, then next_key until it gives nullopt (the closing brace). The value after each
  // key must be read or skipped before the next key. Arrays: begin_array, then next_element while it gives
  // true, reading one value each time. Opening either one deeper than the limit fails with
  // "recursion limit exceeded".
  virtual Result<void> begin_object() = 0;
  virtual Result<std::optional<std::string>> next_key() = 0;
  virtual Result<void> begin_array() = 0;
  virtual Result<bool> next_element() = 0;

  // The array must end here (a positional form that is complete): text refuses more with
  // "trailing characters" or "trailing comma", a parsed value with "invalid length L, expected fewer
  // elements in array".
  virtual Result<void> end_array() = 0;

  // Consumes any well-formed value, however deep, without recursion and without the depth limit.
  virtual Result<void> skip() = 0;

  // Reads any value into a generic document: number kinds kept, a repeated key keeps the later value,
  // nesting counted against the depth limit.
  virtual Result<nlohmann::json> read_any() = 0;

  // Consumes the next value and gives "invalid type: FOUND, expected WHAT" (or the syntax error met
  // while consuming it). Text consumes a scalar whole and a container up to its opening bracket, so
  // the position points there.
  virtual ReadError invalid_type(std::string_view what) = 0;

  // An error at the current place: text sources append " at line L column C", the column counting
  // the bytes consumed on that line.
  virtual ReadError error(std::string message) const = 0;

  // An error about the next value itself: text sources place it at the value's first byte.
  virtual ReadError error_at_value(std::string message) { return error(std::move(message)); }

  // After the top-level value: text allows only white space ("trailing characters"); a value has nothing.
  virtual Result<void> finish() = 0;
};

// The text, value or members must outlive the input.
std::unique_ptr<Input> make_text_input(std::string_view text);
std::unique_ptr<Input> make_value_input(const nlohmann::json& value);
// An object given as its members in order, keys possibly repeated: what a reader that had to buffer an
// object (an internally tagged enumeration looking for its tag) hands on.
std::unique_ptr<Input> make_pairs_input(const std::vector<std::pair<std::string, nlohmann::json>>& members);

// FOUND texts of the reading errors: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"a\"", "sequence", "map".
std::string describe(const nlohmann::json& value);
std::string describe_number(const Number& number);
std::string describe_string(std::string_view text);

// The member lists of errors: `a`, `a` or `b`, one of `a`, `b`, `c`.
std::string name_list(const std::vector<std::string_view>& names);

}  // namespace core::read
