/*
 * Checks the voice list a browser gets: the exact JSON, how long a list or a failure is kept, and
 * the reason given when the audio service cannot supply one. The tests call the handler through
 * the fixture and compare the body, and the timing tests also count the requests the fake
 * received, which tells a kept answer from a new one. Keeping is measured on the fixture's clock,
 * so those tests step it to the last fresh millisecond and then to expiry instead of waiting.
 */
#include <string>

#include <gtest/gtest.h>

#include "tests/relay/routes/voice/voice_fixture.hpp"
#include "tests/support/base/files.hpp"

namespace voice_test {
namespace {

using namespace std::chrono_literals;
using base::http::Method;
using relay::routes::voice::voices;

// The reason is pasted in without JSON escaping, so it must hold no quotes, backslashes or control
// characters.
std::string unavailable(const std::string& reason) {
  return R"({"available":false,"voices":[],"defaultVoice":"","reason":")" + reason + "\"}\n";
}

constexpr const char* kFakeList =
    R"({"available":true,"voices":[{"id":"af_heart","name":"Heart","language":"en-US","gender":"female"},)"
    R"({"id":"bf_x","name":"X","language":"en-GB","gender":"female"}],"defaultVoice":"af_heart","reason":""})"
    "\n";

using VoiceListTest = VoiceRouteTest;

TEST_F(VoiceListTest, WithoutAKeyTheFailureIsKeptForFiveSeconds) {
  ASSERT_TRUE(voice().set_base_url(fake.base_url()).has_value());
  EXPECT_EQ(call(voices, Method::get, "").status, 401);
  const auto first = call(voices, Method::get, browser_key);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, unavailable(std::string(relay::voice::kNoKeyText)));
  EXPECT_EQ(first.headers.get("content-type"), "application/json; charset=utf-8");
  // A key that turns up meanwhile is not looked for until the failure is 5 s old.
  test_support::write_text(temp / "home/.config/pelorin/cli.json", std::string(R"({"api_key":")") + kServiceKey + "\"}");
  // At 4,999 ms the failure still stands though the key file exists; one more millisecond makes it
  // 5,000 ms old and the service is asked for the first time.
  advance(4'999ms);
  EXPECT_EQ(call(voices, Method::get, browser_key).body, first.body);
  EXPECT_EQ(fake.calls("/audio/voices"), 0u);
  advance(1ms);
  EXPECT_EQ(call(voices, Method::get, browser_key).body, kFakeList);
  EXPECT_EQ(fake.calls("/audio/voices"), 1u);
}

TEST_F(VoiceListTest, AListIsKeptForAMinuteAndForgottenWhenTheSettingsChange) {
  use_fake();
  EXPECT_EQ(call(voices, Method::get, browser_key).body, kFakeList);
  EXPECT_EQ(fake.calls("/audio/voices"), 1u);
  EXPECT_EQ(fake.requests("/audio/voices").front().headers.get("authorization"), std::string("Bearer ") + kServiceKey);
  EXPECT_EQ(fake.requests("/audio/voices").front().headers.get("user-agent"), "pelorin-sh/0.8.57");
  advance(59'999ms);
  EXPECT_EQ(call(voices, Method::get, browser_key).body, kFakeList);
  EXPECT_EQ(fake.calls("/audio/voices"), 1u);
  advance(1ms);
  EXPECT_EQ(call(voices, Method::get, browser_key).body, kFakeList);
  EXPECT_EQ(fake.calls("/audio/voices"), 2u);

  // Saving the same key or address again still drops the list, so each of the next two calls
  // reaches the fake with no time having passed.
  ASSERT_TRUE(voice().set_key(kServiceKey).has_value());
  call(voices, Method::get, browser_key);
  EXPECT_EQ(fake.calls("/audio/voices"), 3u);
  ASSERT_TRUE(voice().set_base_url(fake.base_url()).has_value());
  call(voices, Method::get, browser_key);
  EXPECT_EQ(fake.calls("/audio/voices"), 4u);

  // A clock that went back leaves the entry fresh.
  advance(-10'000ms);
  call(voices, Method::get, browser_key);
  EXPECT_EQ(fake.calls("/audio/voices"), 4u);
  EXPECT_EQ(voice().default_voice(), "af_heart");
}

TEST_F(VoiceListTest, HeadIsRefusedAfterTheDeviceCheck) {
  EXPECT_EQ(call(voices, Method::head, "").status, 401);
  const auto head = call(voices, Method::head, browser_key);
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(head.body, "{\"error\":\"method not allowed\"}\n");
}

TEST_F(VoiceListTest, FailuresBecomeReasons) {
  use_fake();
  const std::string host = fake.host();
  struct Case {
    test_support::http::ScriptedAnswer answer;
    std::string reason;
  };
  // In the 500 case the service's message has two lines and only the first, down, reaches the
  // reason.
  const Case cases[] = {
      {{.status = 401}, "The API key saved in Settings › Voice was rejected by " + host + " (401)."},
      {{.status = 404}, host + " has no speech service at this address (404). Check the address in Settings › Voice."},
      {{.status = 500, .body = R"({"error":{"message":"down\nfor maintenance"}})"}, "The voice service answered 500: down"},
      {{.status = 200, .body = "not json"}, std::string(relay::voice::kUnreadableList)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    fake.script("/audio/voices", c.answer);
    // Ages the failure of the round before to 5,000 ms; without it the kept reason would be
    // answered again and the new script never asked for.
    advance(5'000ms);
    EXPECT_EQ(call(voices, Method::get, browser_key).body, unavailable(c.reason));
  }
  // A voice whose name is a number is left out, while the list itself still counts as available.
  fake.script("/audio/voices", {.status = 200, .body = R"({"voices":[{"id":"a","name":7}]})"});
  advance(5'000ms);
  EXPECT_EQ(call(voices, Method::get, browser_key).body,
            R"({"available":true,"voices":[],"defaultVoice":"af_heart","reason":""})"
            "\n");
}

TEST_F(VoiceListTest, AServiceThatIsSlowOrAbsentIsNamed) {
  relay::voice::Timings timings;
  // Ten times shorter than the fake's delay of 2,000 ms, so the request times out.
  timings.list_request = 200ms;
  assemble_with(timings);
  use_fake();
  fake.script("/audio/voices", {.delay = 2'000ms});
  const auto slow = call(voices, Method::get, browser_key);
  EXPECT_EQ(slow.body, unavailable("The voice service at " + fake.host() +
                                   " did not answer in time. Check the address in Settings › Voice and that this Mac "
                                   "is on its network."));

  // No clock step is needed here, because a new address drops the failure just kept.
  ASSERT_TRUE(voice().set_base_url("http://127.0.0.1:9/v1").has_value());
  EXPECT_EQ(call(voices, Method::get, browser_key).body,
            unavailable("The voice service at 127.0.0.1:9 could not be reached. Check the address in Settings › Voice "
                        "and that this Mac is on its network."));
}

}  // namespace
}  // namespace voice_test
