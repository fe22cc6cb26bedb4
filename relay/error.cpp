/*
 * Maps store and agent failures to an HTTP status with a message, then renders that pair as a JSON
 * response or a log line.
 */
#include "relay/error.hpp"

#include <iterator>

#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "pi/error.hpp"
#include "relay/json_response.hpp"
#include "store/error.hpp"

namespace relay {

ApiError ApiError::from(const store::StoreError& error) {
  const bool missing = error.is_session_not_found() || error.is_not_found();
  return {static_cast<std::uint16_t>(missing ? 404 : 500), error.message()};
}

ApiError ApiError::from(const pi::error::Error& error) {
  // Indexed by the numeric value of the kind, so this order must match the enumerators: kind 2
  // gives 403, and 6 or more falls back to 500.
  static constexpr std::uint16_t kStatuses[] = {400, 401, 403, 405, 409, 500};
  const auto kind = static_cast<std::size_t>(error.kind);
  return {kind < std::size(kStatuses) ? kStatuses[kind] : std::uint16_t{500}, error.message};
}

std::string ApiError::diagnostic() const {
  return "ApiError { status: " + std::to_string(status) + ", message: " +
         base::json::quote(message) + " }";
}

// Callable only on an rvalue, because the message is moved into the body.
base::http::Response ApiError::into_response() && {
  return json_response(status, nlohmann::json::object({{"error", std::move(message)}}));
}

}  // namespace relay
