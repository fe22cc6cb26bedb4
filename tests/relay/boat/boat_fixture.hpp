/*
 * Members are built in the order written, so the folder and the fake service exist before the
 * variables that name them are set. A derived fixture gets its service from make_service(), which
 * reads settings(), and drives the service's coroutines to a result through run().
 */
#pragma once
// A sandbox-VM service in a temp folder, signed in to the fake sandbox service through BOAT_API_KEY
// and BOAT_API_URL, with a home folder of its own, shortened waits and clocks the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/boat/service.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/boat/fake_boat.hpp"

namespace relay::boat {

class BoatFixture : public testing::Test {
 protected:
  test_support::TempDir dir;
  test_support::boat::FakeBoat boat;
  test_support::ScopedVariable key{"BOAT_API_KEY", test_support::boat::kBoatKey};
  test_support::ScopedVariable url{"BOAT_API_URL", boat.url()};
  test_support::ScopedVariable home{"HOME", (dir / "home").string()};
  // Unset, so that a value from the surrounding environment does not reach the service.
  test_support::ScopedVariable idle{"PELORIN_BOAT_IDLE_MINUTES", std::nullopt};
  base::async::Runtime runtime{2};
  // What the service's clocks read.
  std::chrono::steady_clock::time_point monotonic_now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  std::chrono::system_clock::time_point wall_now =
      std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(12);

  std::filesystem::path support() const { return dir / "support"; }

  // A derived fixture may override this. Its override already applies when make_service() is
  // called from its own member initializers or constructor body, as the base is complete by then.
  virtual Settings settings() {
    Settings settings;
    settings.control_base = dir / "c";
    settings.timings.ready_poll = std::chrono::milliseconds(5);
    settings.timings.ready_deadline = std::chrono::milliseconds(300);
    settings.timings.login_pause = std::chrono::milliseconds(20);
    settings.timings.login_deadline = std::chrono::milliseconds(10'000);
    settings.timings.api_request = std::chrono::milliseconds(5'000);
    // Both clocks read members through this, so a service must not ask for the time once the
    // fixture is gone.
    settings.monotonic_clock = [this] { return monotonic_now; };
    settings.wall_clock = [this] { return wall_now; };
    return settings;
  }

  std::shared_ptr<BoatService> make_service() {
    std::filesystem::create_directories(dir / "c");
    return BoatService::create(support() / "ssh", support() / "boat.json", settings());
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Blocks the calling test until the task has finished.
    return base::async::block_on(runtime.executor(), std::move(task));
  }
};

}  // namespace relay::boat
