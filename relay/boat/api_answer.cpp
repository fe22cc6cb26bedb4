#include "relay/boat/api_answer.hpp"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/parse.hpp"

namespace relay::boat {

namespace {

// The top-level member when the value has one, else the one inside "error"; only a text counts, and a
// top-level member of another type hides the inner one.
std::optional<std::string> detail(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return std::nullopt;
  const nlohmann::json* found = nullptr;
  if (const auto top = value.find(name); top != value.end()) {
    found = &*top;
  } else if (const auto error = value.find("error"); error != value.end() && error->is_object()) {
    if (const auto inner = error->find(name); inner != error->end()) found = &*inner;
  }
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::expected<nlohmann::json, BoatError> read_answer(std::uint16_t status, std::string_view body) {
  auto value = base::json::parse(body).value_or(nullptr);
  const auto ok = value.find("ok");
  const bool refused = ok != value.end() && ok->is_boolean() && !ok->get<bool>();
  if (status >= 200 && status <= 299 && !refused) return value;
  const auto code = detail(value, "code");
  const auto message = detail(value, "message");
  if (code && message) return std::unexpected(BoatError::service(fmt::format("Boat {}: {}: {}", status, *code, *message)));
  if (code || message) return std::unexpected(BoatError::service(fmt::format("Boat {}: {}", status, code ? *code : *message)));
  return std::unexpected(BoatError::service(fmt::format("Boat returned {}", status)));
}

}  // namespace relay::boat
