#pragma once
// The kinds of input event that the browser panel and the sandbox-VM panel send alike: a pointer move,
// a wheel turn at a point (each panel counts the wheel in its own number type) and text to type.
#include <string>

namespace relay {

struct InputMove {
  double x = 0;
  double y = 0;
  bool operator==(const InputMove&) const = default;
};

template <class Amount>
struct InputScroll {
  double x = 0;
  double y = 0;
  Amount dx = 0;
  Amount dy = 0;
  bool operator==(const InputScroll&) const = default;
};

struct InputText {
  std::string text;
  bool operator==(const InputText&) const = default;
};

}  // namespace relay
