#pragma once
// The error of the macOS layer: its text is the message itself, shown as it is in the desktop's warnings.
#include <string>

namespace mac {

struct MacError {
  std::string message;
  bool operator==(const MacError&) const = default;
};

}  // namespace mac
