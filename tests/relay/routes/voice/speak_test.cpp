/*
 * Checks the speak handler against a fake audio service: what it sends on, what it refuses by
 * itself, and how it turns the service's answers into its own. Until `use_fake()` is called no
 * service key is available, and even a sound request ends in 503. After it, requests reach the
 * fake, which records them and replies with what was scripted for the path. Error bodies are
 * matched in full, so a changed wording fails here.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/relay/routes/voice/voice_fixture.hpp"

namespace voice_test {
namespace {

using namespace std::chrono_literals;
using base::http::Method;
using relay::routes::voice::speak;

std::string error(const std::string& text) { return "{\"error\":\"" + text + "\"}\n"; }

using SpeakTest = VoiceRouteTest;

TEST_F(SpeakTest, SendsTheRequestAndPassesTheAudioThrough) {
  use_fake();
  // Inside the raw string, \n is a JSON escape that becomes a real newline when parsed; the
  // handler trims it together with the spaces.
  const auto answer = call(speak, Method::post, browser_key, R"({"text":"  Hello there. \n"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.headers.get("content-type"), "audio/wav");
  EXPECT_EQ(answer.headers.get("cache-control"), "no-store");
  EXPECT_TRUE(answer.body.starts_with("RIFF")) << answer.body.substr(0, 16);
  const auto sent = fake.requests("/audio/speech");
  ASSERT_EQ(sent.size(), 1u);
  // Compared as text, so this pins the key order as well as the defaults for a request that names
  // neither voice nor speed: af_heart and 1.0.
  EXPECT_EQ(sent[0].body,
            R"({"input":"Hello there.","model":"pelorin-speak","response_format":"wav","speed":1.0,"voice":"af_heart"})");
  EXPECT_EQ(sent[0].headers.get("content-type"), "application/json");
  EXPECT_EQ(sent[0].headers.get("authorization"), std::string("Bearer ") + kServiceKey);

  call(speak, Method::post, browser_key, R"({"text":"x","voice":" bf_x ","speed":4})");
  EXPECT_EQ(nlohmann::json::parse(fake.requests("/audio/speech").back().body),
            nlohmann::json::parse(R"({"input":"x","model":"pelorin-speak","response_format":"wav","speed":4.0,"voice":"bf_x"})"));
  // The JSON comparison above treats 4 and 4.0 as equal, so only this text search shows that an
  // integer speed is sent on as a floating-point number.
  EXPECT_NE(fake.requests("/audio/speech").back().body.find("\"speed\":4.0"), std::string::npos);
}

TEST_F(SpeakTest, ChecksTheRequestBeforeTheKey) {
  const std::string longest(4'000, 'a');
  // The accented letter is one character but two bytes in UTF-8. After trimming, this is 4,000
  // characters in 4,001 bytes, so it passes only if the limit counts characters rather than bytes.
  const std::string scalars = "  " + std::string(3'999, 'a') + "\u00e9  ";
  struct Case {
    std::string body;
    int status;
    std::string text;  // the error, or the "input" sent
  };
  const std::string no_key(relay::voice::kNoKeyText);
  // No key is available yet, so a 400 shows that the body was judged first. Only the last row,
  // which is valid, gets as far as the missing key.
  const Case cases[] = {
      {"not json", 400, "request body must be JSON"},
      {"[1]", 400, "request body must be JSON"},
      {"{}", 400, "text is required"},
      {R"({"text":"  "})", 400, "text is required"},
      {R"({"text":7})", 400, "text is required"},
      {R"({"text":")" + std::string(4'001, 'a') + "\"}", 400, "text is longer than 4,000 characters"},
      {R"({"text":"hi","voice":3})", 400, "voice must be a string"},
      {R"({"text":"hi","speed":0.24})", 400, "speed must be a number from 0.25 to 4"},
      {R"({"text":"hi","speed":4.01})", 400, "speed must be a number from 0.25 to 4"},
      {R"({"text":"hi","speed":"1"})", 400, "speed must be a number from 0.25 to 4"},
      {R"({"text":"hi"})", 503, no_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    const auto answer = call(speak, Method::post, browser_key, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, error(c.text));
  }
  EXPECT_EQ(call(speak, Method::post, "", R"({"text":"hi"})").status, 401);

  use_fake();
  // Scripted once for the whole loop below: the same answer serves all four accepted requests.
  fake.script("/audio/speech", {.status = 200, .headers = {{"Content-Type", "audio/mpeg"}}, .body = "ID3 mp3"});
  const Case accepted[] = {
      {R"({"text":")" + scalars + "\"}", 200, std::string(3'999, 'a') + "\u00e9"},
      {R"({"text":"  )" + longest + "  \"}", 200, longest},
      {R"({"text":"a","speed":0.25,"voice":"  "})", 200, "a"},
      {R"({"text":"b","speed":null,"voice":null})", 200, "b"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.body.substr(0, 40));
    const auto answer = call(speak, Method::post, browser_key, c.body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.headers.get("content-type"), "audio/mpeg");
    EXPECT_EQ(answer.body, "ID3 mp3");
    const auto sent = nlohmann::json::parse(fake.requests("/audio/speech").back().body);
    EXPECT_EQ(sent["input"], c.text);
    // Holds for a voice that is absent, null or blank: each falls back to the default.
    EXPECT_EQ(sent["voice"], "af_heart");
  }
  // The indexes follow the order of `accepted`, because none of the refused requests above reached
  // the fake. Moving a row, or sending a request earlier, shifts them.
  EXPECT_EQ(nlohmann::json::parse(fake.requests("/audio/speech")[2].body)["speed"], 0.25);
  EXPECT_EQ(nlohmann::json::parse(fake.requests("/audio/speech")[3].body)["speed"], 1.0);
}

TEST_F(SpeakTest, AnswersOfTheServiceThatCarryNoAudio) {
  use_fake();
  const std::string host = fake.host();
  struct Case {
    test_support::http::ScriptedAnswer answer;
    int status;
    std::string text;  // the error, or the content type passed on
  };
  // A 200 without a content type is passed on as audio/wav, while a JSON type or an empty body
  // counts as no audio. From the service, 403 and 404 become 503 because the settings need
  // attention; 500 and 502 become 502. Of a JSON error message only the first line is quoted, so
  // "out of voices\nretry later" ends at "voices", and a body that is not JSON adds nothing.
  const Case cases[] = {
      {{.status = 200, .body = "RIFF...."}, 200, "audio/wav"},
      {{.status = 200, .headers = {{"Content-Type", "application/json; charset=utf-8"}}, .body = "{\"audio\":1}"},
       502, "The voice service sent no audio."},
      {{.status = 200, .headers = {{"Content-Type", "audio/wav"}}}, 502, "The voice service sent no audio."},
      {{.status = 403}, 503, "The API key saved in Settings › Voice was rejected by " + host + " (403)."},
      {{.status = 404}, 503, host + " has no speech service at this address (404). Check the address in Settings › Voice."},
      {{.status = 500, .body = R"({"error":{"message":"out of voices\nretry later"}})"}, 502,
       "The voice service answered 500: out of voices"},
      {{.status = 502, .body = "<html>"}, 502, "The voice service answered 502."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fake.script("/audio/speech", c.answer);
    const auto answer = call(speak, Method::post, browser_key, R"({"text":"hi"})");
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer.headers.get("content-type"), c.text);
    } else {
      EXPECT_EQ(answer.body, error(c.text));
    }
  }
}

TEST_F(SpeakTest, ASlowServiceIsNamed) {
  relay::voice::Timings timings;
  // Far below the fake's delay of 2,000 ms, so the relay's own time limit ends the request.
  timings.speech_request = 200ms;
  assemble_with(timings);
  use_fake();
  fake.script("/audio/speech", {.delay = 2'000ms});
  const auto answer = call(speak, Method::post, browser_key, R"({"text":"hi"})");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, error("The voice service at " + fake.host() +
                               " did not answer in time. Check the address in Settings › Voice and that this Mac is "
                               "on its network."));
}

}  // namespace
}  // namespace voice_test
