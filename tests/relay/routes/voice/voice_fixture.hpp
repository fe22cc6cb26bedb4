/*
 * Assembles a whole relay over a temporary folder and calls its voice handlers directly, as
 * coroutines run to their end, without going through a route table. A call carries the state's
 * access object and voice service, so a test must go on using the state that is current. Time for
 * the voice service comes from a counter that the test advances, and a test that wants the fake
 * audio service points the current state at it after assembling.
 */
#pragma once
// A relay state whose voice service talks to the fake audio service, with a monotonic clock that
// moves only when the test says so, and one paired browser besides the Mac itself.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/routes/voice/routes.hpp"
#include "relay/server/assemble.hpp"
#include "relay/state/access.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/voice/service.hpp"
#include "store/devices.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_audio_service.hpp"
#include "tests/support/relay/relay_options.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace voice_test {

inline constexpr const char* kToken = test_support::relay::kTestMasterKey;
inline constexpr const char* kServiceKey = "sk-voice-test";

struct Answer {
  int status = 0;
  std::string body;
  base::http::Headers headers;
};

using Route = boost::asio::awaitable<base::http::Response> (*)(relay::state::Access&, relay::voice::VoiceService&,
                                                               base::http::Request&);

class VoiceRouteTest : public ::testing::Test {
 protected:
  VoiceRouteTest() { assemble_with({}); }

  // A relay state over the same folders whose voice routes wait as `timings` say.
  void assemble_with(relay::voice::Timings timings) {
    // Lets go of the former state before another is assembled over the same folders.
    state.reset();
    auto options = test_support::relay::relay_options(temp.path());
    // Taken while options still holds the store, since options is moved away below; the cast is
    // unchecked and relies on relay_options supplying a MemorySecretStore.
    secrets = std::static_pointer_cast<test_support::MemorySecretStore>(options.secrets);
    options.cli_config = temp / "home/.config/pelorin/cli.json";
    // Replaces whatever clock the caller put in timings, and reads the counter at each call so
    // that advance takes effect without assembling again.
    timings.clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); };
    options.voice_timings = std::move(timings);
    state = relay::server::assemble(runtime.executor(), std::move(options));
    auto issued = state->access->devices->issue_browser("Chrome on Mac", std::chrono::system_clock::now());
    EXPECT_TRUE(issued.has_value());
    browser_key = issued->key;
  }

  relay::voice::VoiceService& voice() { return *state->features.voice; }

  Answer call(Route route, base::http::Method method, const std::string& bearer, std::string body = {},
              std::string target = "/") {
    base::http::Request request;
    request.method = method;
    request.target = std::move(target);
    // An empty bearer sends no authorization header at all, not an empty one.
    if (!bearer.empty()) request.headers.add("authorization", "Bearer " + bearer);
    request.body = std::move(body);
    auto response = base::async::block_on(runtime.executor(), route(*state->access, voice(), request));
    return {response.status, std::move(response.body), std::move(response.headers)};
  }

  // The voice service at the fake, with the fake's key saved from Settings › Voice.
  void use_fake() {
    ASSERT_TRUE(voice().set_base_url(fake.base_url()).has_value());
    ASSERT_TRUE(voice().set_key(kServiceKey).has_value());
  }

  void advance(std::chrono::milliseconds by) { now_ms += by.count(); }

  test_support::TempDir temp;
  // Needs temp built first, and is itself in place before the constructor body assembles a relay.
  test_support::ScopedVariable home{"HOME", (temp / "home").string()};
  test_support::FakeAudioService fake{kServiceKey};
  base::async::Runtime runtime{2};
  std::atomic<std::int64_t> now_ms{1'000'000};
  std::shared_ptr<test_support::MemorySecretStore> secrets;
  std::shared_ptr<relay::state::RelayState> state;
  std::string browser_key;
};

}  // namespace voice_test
