#pragma once
// An X server of the test's own: Xvfb on a display number it picks itself (told back through
// -displayfd), reachable through its local socket only (-nolisten tcp), with no window manager and one
// screen of kWidth × kHeight at depth 24. DISPLAY names it while the object lives; dropping it stops
// the server.
#include <optional>
#include <string>

#include "base/process/child.hpp"
#include "tests/support/base/scoped_variable.hpp"

namespace test_support::mac {

struct XvfbOptions {
  bool composite = true;  // the Composite extension, which keeps windows' pixels in pixmaps
};

class Xvfb {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 1024;

  // Throws std::runtime_error when the server does not start, so the test fails with the reason.
  explicit Xvfb(XvfbOptions options = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":<number>"
  const std::string& display() const { return display_; }

 private:
  std::optional<base::process::Child> server_;
  std::string display_;
  std::optional<ScopedVariable> variable_;
};

}  // namespace test_support::mac
