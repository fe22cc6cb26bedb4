#pragma once
// The error of the relay's handlers: answered as the status with {"error": message}.
#include <cstdint>
#include <string>

namespace relay {

struct ApiError {
  std::uint16_t status = 500;
  std::string message;
  bool operator==(const ApiError&) const = default;
};

}  // namespace relay
