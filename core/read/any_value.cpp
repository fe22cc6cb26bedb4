/*
 * Copies whatever value comes next on an Input into a generic JSON document, choosing by the
 * peeked kind and calling itself for elements and member values. The first error ends the whole
 * read, and partly built containers are dropped.
 */
#include "core/read/any_value.hpp"

#include <nlohmann/json.hpp>

#include "base/try.hpp"

namespace core::read::detail {

using nlohmann::json;

Result<json> read_any_value(Input& input) {
  switch (TRY(input.peek())) {
    case Kind::null:
      TRY(input.read_null());
      return json(nullptr);
    case Kind::boolean:
      return json(TRY(input.read_bool()));
    case Kind::number: {
      const Number number = TRY(input.read_number());
      switch (number.type) {
        case Number::Type::unsigned_integer: return json(number.u);
        case Number::Type::signed_integer: return json(number.i);
        case Number::Type::floating: return json(number.f);
      }
      return json(number.f);
    }
    case Kind::string:
      return json(TRY(input.read_string()));
    case Kind::array: {
      TRY(input.begin_array());
      // Made an array up front because a default json is null, and `[]` would then come back as
      // null.
      json items = json::array();
      while (TRY(input.next_element())) items.push_back(TRY(read_any_value(input)));
      return items;
    }
    case Kind::object: {
      TRY(input.begin_object());
      json members = json::object();
      while (auto key = TRY(input.next_key())) {
        json value = TRY(read_any_value(input));
        // Assignment replaces an earlier value, so `{"a":1,"a":2}` gives `{"a":2}`.
        members[std::move(*key)] = std::move(value);
      }
      return members;
    }
  }
  return json(nullptr);
}

}  // namespace core::read::detail
