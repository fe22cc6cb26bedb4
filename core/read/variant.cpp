// The name of an enumeration variant, given as a string or as an object with that one key and null.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/read.hpp"

namespace core::read {
namespace {

constexpr std::string_view kNotSingleKey = "invalid value: map, expected map with a single key";

Result<std::size_t> variant_index(Input& input, const std::string& text, const std::vector<std::string_view>& names) {
  const auto found = std::find(names.begin(), names.end(), text);
  if (found == names.end()) {
    return std::unexpected(input.error("unknown variant `" + text + "`, expected " + name_list(names)));
  }
  return std::size_t(found - names.begin());
}

}  // namespace

Result<std::size_t> read_variant(Input& input, const std::vector<std::string_view>& names) {
  switch (TRY(input.peek())) {
    case Kind::string: {
      const std::string text = TRY(input.read_string());
      return variant_index(input, text, names);
    }
    case Kind::object: {
      TRY(input.begin_object());
      const auto key = TRY(input.next_key());
      if (!key) return std::unexpected(input.error(std::string(kNotSingleKey)));
      // The whole object is read before it is judged: first its size, then the name, then the value.
      const nlohmann::json value = TRY(input.read_any());
      if (TRY(input.next_key())) return std::unexpected(input.error(std::string(kNotSingleKey)));
      const std::size_t index = TRY(variant_index(input, *key, names));
      if (!value.is_null()) {
        return std::unexpected(input.error("invalid type: " + describe(value) + ", expected unit variant"));
      }
      return index;
    }
    default:
      if (input.is_text()) return std::unexpected(input.error_at_value("expected value"));
      return std::unexpected(input.invalid_type("string or map"));
  }
}

}  // namespace core::read
