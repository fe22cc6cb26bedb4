/*
 * Carries out delta operations one after another on a document held by value, stopping at the
 * first error. For each operation apply_one checks the verb, the operands and then the path, and
 * only after that follows the path into the document and changes what it finds. The later steps
 * lean on this order: they dereference count_of and take typed references without testing again.
 * Verbs that change a value in place navigate to the value itself, while "d" and "s" navigate to
 * its parent, because the last segment may name something that is not there.
 */
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/delta.hpp"

namespace core::delta {
namespace {

using nlohmann::json;
using Kind = DeltaError::Kind;

template <class T>
using Result = std::expected<T, DeltaError>;

std::unexpected<DeltaError> invalid_operation(std::string detail) {
  return std::unexpected(DeltaError{Kind::InvalidOperation, std::move(detail)});
}
std::unexpected<DeltaError> invalid_path(std::string detail) {
  return std::unexpected(DeltaError{Kind::InvalidPath, std::move(detail)});
}

// A count is a non-negative integer written without fraction or exponent; the parser keeps such
// numbers as integers, and anything written with a fraction or exponent as a float.
std::optional<std::uint64_t> count_of(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Integers built in C++ from a signed type stay signed in nlohmann even when not negative, so
  // they are accepted here. The unsigned case comes first because is_number_integer() is true for
  // it too, and values above the int64_t maximum would not survive the signed read.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return std::uint64_t(value.get<std::int64_t>());
  return std::nullopt;
}

bool all_counts(const json& values) {
  for (const auto& value : values) {
    if (!count_of(value)) return false;
  }
  // Also true for an empty permutation, which reorder then accepts for an empty array.
  return true;
}

// Checks the operands that do not depend on the document.
Result<void> check_operands(char verb, const json::array_t& op) {
  // The size includes the verb, so ["a", path, text] has 3. Each case tests it before touching
  // op[2] and beyond, as indexing the vector does no bounds check.
  const std::size_t size = op.size();
  switch (verb) {
    case 'a':
      if (size != 3 || !op[2].is_string()) return invalid_operation("a shape");
      return {};
    case 'd':
      if (size != 2) return invalid_operation("d arity");
      return {};
    case 'm':
      if (size != 3) return invalid_operation("m arity");
      if (!op[2].is_array() || !all_counts(op[2])) return invalid_operation("m permutation");
      return {};
    case 'p':
      if (size != 5) return invalid_operation("p arity");
      if (!count_of(op[2])) return invalid_operation("p index");
      if (!count_of(op[3])) return invalid_operation("p remove");
      if (!op[4].is_array()) return invalid_operation("p items");
      return {};
    case 'r':
      if (size != 2) return invalid_operation("r arity");
      return {};
    case 's':
      if (size != 3) return invalid_operation("s arity");
      return {};
    default:  // 't'
      if (size != 3) return invalid_operation("t arity");
      if (!count_of(op[2])) return invalid_operation("t count");
      return {};
  }
}

// The returned pointer refers into the operation, so it is valid only as long as the operation is.
Result<const json::array_t*> check_path(char verb, const json& path) {
  if (!path.is_array()) return invalid_operation("path is not an array");
  const auto& segments = path.get_ref<const json::array_t&>();
  // The root itself may be an array to reorder or splice. "d" and "s" need a last segment, for
  // apply_one takes path.back() and path.end() - 1.
  if (segments.empty() && verb != 'm' && verb != 'p') return invalid_operation("path is empty");
  for (const auto& segment : segments) {
    if (segment.is_string()) {
      if (unsafe_key(segment.get_ref<const std::string&>())) return invalid_operation("unsafe path segment");
    } else if (!count_of(segment)) {
      return invalid_operation("path segment is not a string or index");
    }
  }
  return &segments;
}

// Follows the segments [first, last) from `root`; every segment is a string or a count by now.
Result<json*> navigate(json& root, json::array_t::const_iterator first, json::array_t::const_iterator last) {
  json* current = &root;
  for (; first != last; ++first) {
    if (first->is_string()) {
      const auto& key = first->get_ref<const std::string&>();
      const auto found = current->find(key);  // end() when the value is not an object
      if (found == current->end()) return invalid_path("missing object key " + key);
      current = &*found;
    } else {
      // A number never selects an object member: on an object it fails here as out of bounds, even
      // if a member has that number as its name.
      const std::uint64_t position = *count_of(*first);
      if (!current->is_array() || position >= current->size()) {
        return invalid_path("array index " + std::to_string(position) + " out of bounds");
      }
      current = &(*current)[position];
    }
  }
  return current;
}

// Removes whole characters from the front while fewer than `count` UTF-16 code units are gone. A
// malformed piece of UTF-8 counts as one character of one unit, as its replacement character would.
void trim_utf16_units(std::string& text, std::uint64_t count) {
  std::size_t position = 0;
  std::uint64_t removed = 0;
  while (removed < count && position < text.size()) {
    // Code points above U+FFFF take two units and go whole: count 1 on an emoji followed by "a"
    // removes the emoji and leaves "a". A count beyond the text's length empties it without an
    // error.
    removed += base::text::decode_next(text, position) > 0xFFFF ? 2 : 1;
  }
  text.erase(0, position);
}

// Entry k names the old position of the item that ends up at k: [A, B, C] with [2, 0, 1] becomes
// [C, A, B].
Result<void> reorder(json& target, const json& permutation) {
  if (!target.is_array()) return invalid_path("reorder target is not an array");
  auto& items = target.get_ref<json::array_t&>();
  if (permutation.size() != items.size()) return invalid_operation("m permutation is not a bijection");
  std::vector<bool> used(items.size(), false);
  for (const auto& entry : permutation) {
    const std::uint64_t position = *count_of(entry);
    // With the sizes equal, being in range and unrepeated means that every position is used
    // exactly once. The range test must stay first, as it guards used[position].
    if (position >= items.size() || used[position]) return invalid_operation("m permutation is not a bijection");
    used[position] = true;
  }
  json::array_t reordered;
  reordered.reserve(items.size());
  // Moving out is sound only because the loop above ruled out repeats; a second take of one
  // position would find a moved-from value.
  for (const auto& entry : permutation) reordered.push_back(std::move(items[*count_of(entry)]));
  items = std::move(reordered);
  return {};
}

// [a, b, c, d] with index 1, count 2 and items [x] becomes [a, x, d]. An index past the end
// appends, and a count past the end removes what is left; neither is an error.
Result<void> splice(json& target, std::uint64_t index, std::uint64_t remove_count, const json& inserted) {
  if (!target.is_array()) return invalid_path("splice target is not an array");
  auto& items = target.get_ref<json::array_t&>();
  const std::uint64_t start = std::min<std::uint64_t>(index, items.size());
  // The sum is capped because it could wrap: start 2 plus a count of 2^64 - 1 would give 1, an end
  // before the start and so an invalid range for erase.
  const std::uint64_t limit = remove_count > std::numeric_limits<std::uint64_t>::max() - start
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : start + remove_count;
  const std::uint64_t end = std::min<std::uint64_t>(items.size(), limit);
  // erase invalidates iterators from the erased place on, so the insertion uses the one it
  // returns.
  const auto at = items.erase(items.begin() + std::ptrdiff_t(start), items.begin() + std::ptrdiff_t(end));
  items.insert(at, inserted.begin(), inserted.end());
  return {};
}

Result<void> remove(json& parent, const json& last) {
  if (last.is_string()) {
    if (!parent.is_object()) return invalid_path("delete parent is not an object");
    // Deleting a member that does not exist succeeds and changes nothing, unlike an array index
    // out of bounds below.
    parent.erase(last.get_ref<const std::string&>());
    return {};
  }
  if (!parent.is_array()) return invalid_path("delete parent is not an array");
  const std::uint64_t position = *count_of(last);
  if (position >= parent.size()) return invalid_path("delete index out of bounds");
  parent.erase(position);
  return {};
}

Result<void> set(json& parent, const json& last, const json& value) {
  if (last.is_string()) {
    // Needed before operator[], which would turn a null parent into an object and throw for other
    // types.
    if (!parent.is_object()) return invalid_path("set parent is not an object");
    parent[last.get_ref<const std::string&>()] = value;
    return {};
  }
  if (!parent.is_array()) return invalid_path("set parent is not an array");
  const std::uint64_t position = *count_of(last);
  // One past the end is allowed and appends: in an array of 3, position 3 adds an item and 4 is
  // refused, so no gaps arise.
  if (position > parent.size()) return invalid_path("set index out of bounds");
  if (position == parent.size()) {
    parent.push_back(value);
  } else {
    parent[position] = value;
  }
  return {};
}

Result<void> apply_one(json& document, const json& op) {
  if (!op.is_array()) return invalid_operation("operation is not an array");
  const auto& elements = op.get_ref<const json::array_t&>();
  if (elements.empty() || !elements[0].is_string()) return invalid_operation("operation verb is missing");
  const auto& verb_text = elements[0].get_ref<const std::string&>();
  if (verb_text.size() != 1 || std::string_view("admprst").find(verb_text[0]) == std::string_view::npos) {
    return invalid_operation("unknown op verb: " + verb_text);
  }
  const char verb = verb_text[0];
  TRY(check_operands(verb, elements));
  // Handled before check_path, because element 1 is the new document here and not a path.
  if (verb == 'r') {
    document = elements[1];
    return {};
  }
  const auto& path = *TRY(check_path(verb, elements[1]));
  switch (verb) {
    case 'a': {
      json& target = *TRY(navigate(document, path.begin(), path.end()));
      if (!target.is_string()) return invalid_path("append target is not a string");
      target.get_ref<std::string&>() += elements[2].get_ref<const std::string&>();
      return {};
    }
    case 't': {
      json& target = *TRY(navigate(document, path.begin(), path.end()));
      if (!target.is_string()) return invalid_path("trim target is not a string");
      trim_utf16_units(target.get_ref<std::string&>(), *count_of(elements[2]));
      return {};
    }
    case 'm':
      return reorder(*TRY(navigate(document, path.begin(), path.end())), elements[2]);
    case 'p':
      return splice(*TRY(navigate(document, path.begin(), path.end())), *count_of(elements[2]),
                    *count_of(elements[3]), elements[4]);
    case 'd':
      // Stops one segment early, at the parent; check_path has made sure that there is a last
      // segment.
      return remove(*TRY(navigate(document, path.begin(), path.end() - 1)), path.back());
    default:  // 's'
      return set(*TRY(navigate(document, path.begin(), path.end() - 1)), path.back(), elements[2]);
  }
}

}  // namespace

// Exact, case-sensitive match. diff() uses it too, which keeps its output acceptable to
// check_path.
bool unsafe_key(std::string_view key) {
  for (const std::string_view unsafe : kUnsafeKeys) {
    if (key == unsafe) return true;
  }
  return false;
}

std::string DeltaError::message() const {
  return (kind == Kind::InvalidOperation ? "invalid delta operation: " : "invalid delta path: ") + detail;
}

std::expected<json, DeltaError> apply(json document, const Operations& operations) {
  for (const auto& op : operations) TRY(apply_one(document, op));
  return document;
}

}  // namespace core::delta
