/*
 * Sends each overload through dump_with, so that the treatment of invalid UTF-8 is set in one
 * place.
 */
#include "base/json/write.hpp"

#include <nlohmann/json.hpp>

namespace base::json {
namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

template <class Json>
std::string dump_with(const Json& value, int indent) {
  return value.dump(indent, ' ', false, kReplace);
}

}  // namespace

// A negative indent selects nlohmann's compact form.
std::string dump(const nlohmann::json& value) { return dump_with(value, -1); }
std::string dump(const nlohmann::ordered_json& value) { return dump_with(value, -1); }
std::string dump_indented(const nlohmann::json& value) { return dump_with(value, 2); }
std::string dump_indented(const nlohmann::ordered_json& value) { return dump_with(value, 2); }

// Escaping is left to nlohmann: a"b becomes "a\"b".
std::string quote(std::string_view text) { return dump(nlohmann::json(text)); }

}  // namespace base::json
