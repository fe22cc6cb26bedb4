#pragma once
// The JSON delta format: how one JSON document turns into another as an ordered list of operations.
// Each operation is a JSON array headed by a one-letter verb:
//
//   ["a", path, text]                      append text to the string at path
//   ["d", path]                            delete the object member or array element at path
//   ["m", path, permutation]               reorder the array at path (entry k names the element for k)
//   ["p", path, index, removeCount, items] splice the array at path
//   ["r", value]                           replace the whole document
//   ["s", path, value]                     set the object member or array element at path
//   ["t", path, count]                     remove count UTF-16 code units from the start of a string
//
// A path is an array of member names and array positions from the root. The member names
// "__proto__", "prototype" and "constructor" are refused wherever they stand, because the web front
// end applies the same operations to plain script objects.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace core::delta {

struct DeltaError {
  enum class Kind {
    InvalidOperation,  // the operation itself is malformed
    InvalidPath,       // the operation is well formed but does not fit the document
  };
  Kind kind;
  std::string detail;

  // "invalid delta operation: DETAIL" or "invalid delta path: DETAIL".
  std::string message() const;
  bool operator==(const DeltaError&) const = default;
};

using Operations = std::vector<nlohmann::json>;

// The operations (possibly none) that turn `old_value` into `new_value`; only "d", "m", "p", "r" and
// "s" are produced. A change inside a member with a refused name is expressed by replacing the
// nearest object above it, so that apply() accepts every list that diff() makes.
Operations diff(const nlohmann::json& old_value, const nlohmann::json& new_value);

// Carries the operations out in order. On failure the partly changed document is lost: the caller
// sees every operation applied or the first error.
std::expected<nlohmann::json, DeltaError> apply(nlohmann::json document, const Operations& operations);

// Equality of documents as the delta format sees it: an integer never equals a floating-point number
// (nlohmann's operator== says 1 == 1.0), while a signed and an unsigned integer of one value are equal.
bool equal(const nlohmann::json& a, const nlohmann::json& b);

// The member names that paths refuse.
inline constexpr std::string_view kUnsafeKeys[] = {"__proto__", "prototype", "constructor"};
bool unsafe_key(std::string_view key);

}  // namespace core::delta
