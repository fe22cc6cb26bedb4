#pragma once
// The agent code's one error: a message and a kind. The kind tells the relay how to answer a failure
// over HTTP (400, 401, 403, 405, 409, 500 in this order); the text is the message alone.
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace pi::error {

enum class Kind : std::uint8_t {
  request_refused = 0,  // a refusal the caller may show as such (the daemon's "busy", "not_found", ...)
  unauthorized = 1,
  forbidden = 2,
  not_allowed = 3,
  conflict = 4,
  general = 5,  // every other failure, and every failure of the operating system
};

struct Error {
  Kind kind = Kind::general;
  std::string message;

  static Error refused(std::string message) { return {Kind::request_refused, std::move(message)}; }
  static Error general(std::string message) { return {Kind::general, std::move(message)}; }
  // Keeps the system's own text ("Connection refused (os error 111)").
  static Error from_os(const std::error_code& code);

  const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

}  // namespace pi::error
