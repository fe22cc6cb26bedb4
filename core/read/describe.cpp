// The FOUND texts of reading errors and the name lists of their expected parts.
#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "base/text/concat.hpp"
#include "core/read/input.hpp"

namespace core::read {

std::string describe(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned: return describe_number({.type = Number::Type::unsigned_integer, .u = value.get<std::uint64_t>()});
    case json::value_t::number_integer: return describe_number({.type = Number::Type::signed_integer, .i = value.get<std::int64_t>()});
    case json::value_t::number_float: return describe_number({.type = Number::Type::floating, .f = value.get<double>()});
    case json::value_t::string: return describe_string(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "bytes";
    case json::value_t::discarded: return "nothing";
  }
  return "nothing";
}

// Floats are written as the JSON writer writes them (shortest text that reads back the same,
// ".0" kept on whole numbers), so an error shows a number as it would be stored.
std::string describe_number(const Number& number) {
  switch (number.type) {
    case Number::Type::unsigned_integer: return "integer `" + std::to_string(number.u) + "`";
    case Number::Type::signed_integer: return "integer `" + std::to_string(number.i) + "`";
    case Number::Type::floating: return "floating point `" + base::json::dump(nlohmann::json(number.f)) + "`";
  }
  return "number";
}

// The text as a JSON string literal: quotes, backslashes and control characters escaped.
std::string describe_string(std::string_view text) { return "string " + base::json::quote(text); }

std::string name_list(const std::vector<std::string_view>& names) {
  auto quoted = [](std::string_view name) { return base::text::concat({"`", name, "`"}); };
  switch (names.size()) {
    case 0: return "nothing";
    case 1: return quoted(names[0]);
    case 2: return quoted(names[0]) + " or " + quoted(names[1]);
    default: {
      std::string list = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : ", ") + quoted(names[i]);
      return list;
    }
  }
}

}  // namespace core::read
