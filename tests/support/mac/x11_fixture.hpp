#pragma once
// A test on an X server of its own: the server, this process's connection to it and the window system
// over that connection, as the product uses them; helper windows play the other applications.
#include <gtest/gtest.h>

#include <memory>

#include "mac/x11/window_system.hpp"
#include "tests/support/mac/helper_window.hpp"
#include "tests/support/mac/xvfb.hpp"

namespace test_support::mac {

class X11Fixture : public testing::Test {
 protected:
  explicit X11Fixture(XvfbOptions options = {}) : server_(options) {}

  std::unique_ptr<HelperWindow> open_window(const WindowSettings& settings) {
    return std::make_unique<HelperWindow>(server_, settings);
  }

  Xvfb server_;
  std::shared_ptr<::mac::x11::Connection> connection_ = ::mac::x11::Connection::open(server_.display());
  ::mac::x11::XWindowSystem system_{[this] { return connection_; }};
};

}  // namespace test_support::mac
