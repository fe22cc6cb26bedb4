#pragma once
// The error of the relay's handlers: answered as the status with {"error": message}.
#include <cstdint>
#include <string>

// The response is heavy to include and only the routes that answer with an error need it whole: they
// include base/http/response.hpp themselves.
namespace base::http {
struct Response;
}
namespace store {
struct StoreError;
}
namespace pi::error {
struct Error;
}

namespace relay {

struct ApiError {
  std::uint16_t status = 500;
  std::string message;
  bool operator==(const ApiError&) const = default;

  static ApiError bad_request(const std::string& message) { return {400, message}; }
  static ApiError invalid_access_key() { return {401, "invalid access key"}; }
  static ApiError not_found(const std::string& message) { return {404, message}; }
  static ApiError method_not_allowed() { return {405, "method not allowed"}; }
  static ApiError conflict(const std::string& message) { return {409, message}; }
  // 404 when the session or a file was missing, 500 for every other store failure.
  static ApiError from(const store::StoreError& error);
  // The agent's error with its message and the status of its kind: 400, 401, 403, 405, 409, 500.
  static ApiError from(const pi::error::Error& error);

  // The form for log lines: the type and both members, status first.
  std::string diagnostic() const;

  base::http::Response into_response() &&;
};

}  // namespace relay
