// The transcription route over the relay's own server, since it reads the body from the connection.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "relay/routes/voice/transcription.hpp"
#include "relay/voice/audio_type.hpp"
#include "relay/voice/service.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/nested_json.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_audio_service.hpp"
#include "tests/support/relay/relay_harness.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace voice_test {
namespace {

using namespace std::chrono_literals;
using relay::routes::voice::kRecordingLimit;
using test_support::http::Answer;
using test_support::http::Connection;

// The fake is built with this key and `start()` saves the same one in the relay, so the two sides
// agree.
constexpr const char* kServiceKey = "sk-voice-test";

// Runs a complete relay over TCP with the fake as its voice service. `relay` is empty until
// `start()` has run, so a test must call that before `post()` or `spoken()`.
class TranscribeTest : public ::testing::Test {
 protected:
  // Starts the relay, then stores the fake's address through the settings route, as a client
  // would. With `with_key` false the apiKey field is left out, which gives a relay that knows the
  // address but has no key. A failed ASSERT leaves only this function; the calling test carries
  // on.
  void start(relay::voice::Timings timings = {}, bool with_key = true) {
    relay.emplace(test_support::relay::HarnessOptions{
        .support = temp / "support",
        .secrets = std::make_shared<test_support::MemorySecretStore>(),
        .cli_config = temp / "no-home/cli.json",
        .voice_timings = std::move(timings)});
    nlohmann::json settings = {{"baseUrl", fake.base_url()}};
    if (with_key) settings["apiKey"] = kServiceKey;
    const auto saved = post("/api/settings/voice", "application/json", settings.dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
  }

  // Opens a new connection for each request and signs it with the relay's key. An empty `type`
  // sends no Content-Type header at all. If no answer arrives, the failure is recorded and an
  // empty Answer returned, so the caller's own checks still run.
  Answer post(const std::string& target, const std::string& type, std::string body) {
    auto connection = Connection::tcp(relay->port());
    EXPECT_TRUE(connection.has_value());
    std::vector<base::http::HeaderField> headers = {{"Authorization", "Bearer " + relay->key()}};
    if (!type.empty()) headers.push_back({"Content-Type", type});
    auto answer = connection->request("POST", target, headers, std::move(body));
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? *answer : Answer{};
  }

  // Speech made by the fake through the relay, so the fake knows it again.
  std::string spoken(const std::string& text) {
    auto answer = post("/api/voice/speak", "application/json", nlohmann::json{{"text", text}}.dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body;
  }

  // Members are destroyed in reverse order: the relay goes first, while the fake it talks to and
  // the directory it was given still exist.
  test_support::TempDir temp;
  test_support::FakeAudioService fake{kServiceKey};
  std::optional<test_support::relay::RelayHarness> relay;
};

TEST_F(TranscribeTest, SpeechComesBackAsItsTranscript) {
  start();
  const auto audio = spoken("The quick brown fox.");
  ASSERT_TRUE(audio.starts_with("RIFF"));
  // The type has mixed case and a parameter; the upload below shows it reduced to plain audio/wav.
  const auto answer = post("/api/voice/transcribe?language=pt-BR", "Audio/WAV; codecs=1", audio);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto transcript = nlohmann::json::parse(answer.body);
  EXPECT_EQ(transcript["text"], "The quick brown fox.");
  EXPECT_EQ(transcript["language"], "pt-BR");
  ASSERT_TRUE(transcript["duration"].is_number_float());
  EXPECT_GT(transcript["duration"].get<double>(), 0.3);
  // The client gets text, language and duration written afresh, with the keys in alphabetical
  // order.
  EXPECT_TRUE(answer.body.starts_with("{\"duration\":")) << answer.body;
  EXPECT_EQ(transcript.size(), 3u);  // the service's "words" are not passed on

  const auto upload = fake.last_upload();
  ASSERT_TRUE(upload.has_value());
  // The boundary has 32 hex digits that the test cannot predict, so it checks the pattern and then
  // builds the expected body from the value actually used.
  EXPECT_TRUE(std::regex_match(upload->boundary, std::regex("pelorin-[0-9a-f]{32}"))) << upload->boundary;
  const auto sent = fake.requests("/audio/transcriptions").back();
  const std::string b = upload->boundary;
  // Pins every byte of the multipart body: model, language, then the file. Each delimiter is "--"
  // plus the boundary, the last one also ends in "--", and the CRLF before a delimiter is not part
  // of the audio.
  EXPECT_EQ(sent.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\npelorin-transcribe\r\n--" +
                           b + "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\npt-BR\r\n--" + b +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                           "Content-Type: audio/wav\r\n\r\n" +
                           audio + "\r\n--" + b + "--\r\n");
  EXPECT_EQ(sent.headers.get("content-type"), "multipart/form-data; boundary=" + b);
  EXPECT_EQ(sent.headers.get("authorization"), std::string("Bearer ") + kServiceKey);
}

TEST_F(TranscribeTest, TypesAndLanguages) {
  start();
  // An empty text is still a valid transcript, for instance of silence, and a null language is
  // left out of the answer instead of being passed on as null.
  fake.script("/audio/transcriptions", {.status = 200, .body = R"({"text":"","language":null})"});
  struct Case {
    std::string query;
    std::string type;
    int status;
    std::string file_name;  // of the upload, or the error's text
    std::optional<std::string> language;
  };
  const std::string unsupported(relay::voice::kUnsupportedAudio);
  // The type picks the upload's file name, so audio/x-m4a and audio/m4a both give audio.m4a. A
  // language is decoded and trimmed, "%20de%20" becoming "de". One that does not fit, such as
  // en_US, 17 letters or an empty value, is dropped without an error, and the upload then has no
  // language. An unsupported or absent type is refused with 415.
  const Case cases[] = {
      {"", "audio/x-m4a", 200, "audio.m4a", std::nullopt},
      {"?language=en", "audio/mpeg", 200, "audio.mp3", "en"},
      {"?language=%20de%20", "audio/ogg", 200, "audio.ogg", "de"},
      {"?language=en_US", "audio/webm", 200, "audio.webm", std::nullopt},
      {"?language=" + std::string(17, 'a'), "audio/mp4", 200, "audio.mp4", std::nullopt},
      {"?language=", "audio/m4a", 200, "audio.m4a", std::nullopt},
      {"", "audio/flac", 415, unsupported, std::nullopt},
      {"", "", 415, unsupported, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + c.query);
    const auto answer = post("/api/voice/transcribe" + c.query, c.type, "some audio");
    EXPECT_EQ(answer.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(answer.body, "{\"error\":\"" + c.file_name + "\"}\n");
      continue;
    }
    EXPECT_EQ(answer.body, "{\"text\":\"\"}\n");
    const auto upload = fake.last_upload();
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->file_name, c.file_name);
    // Although two types can share a file name, the type itself is forwarded as the client gave
    // it.
    EXPECT_EQ(upload->file_type, c.type);
    EXPECT_EQ(upload->language, c.language);
    EXPECT_EQ(upload->audio, "some audio");
  }
}

TEST_F(TranscribeTest, AnswersOfTheServiceThatHoldNoTranscript) {
  start();
  const std::string unreadable = "The voice service sent a transcript that could not be read.";
  struct Case {
    test_support::http::ScriptedAnswer answer;
    int status;
    std::string error;
  };
  // A readable "text" is not enough: row four has one, but the nested arrays beside it make the
  // whole answer unreadable. The service's own 413 becomes 502, so a client does not mistake it
  // for the relay's size limit, and its 401 becomes 503 because the saved key is at fault.
  const Case cases[] = {
      {{.status = 200, .body = R"({"transcript":"hello"})"}, 502, unreadable},
      {{.status = 200, .body = R"({"text":7})"}, 502, unreadable},
      {{.status = 200, .body = "hello"}, 502, unreadable},
      {{.status = 200, .body = R"({"text":"hello","words":)" + test_support::nested_arrays() + "}"}, 502, unreadable},
      {{.status = 413, .body = R"({"error":{"message":"file too long"}})"}, 502,
       "The voice service answered 413: file too long"},
      {{.status = 401}, 503, "The API key saved in Settings › Voice was rejected by " + fake.host() + " (401)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fake.script("/audio/transcriptions", c.answer);
    const auto answer = post("/api/voice/transcribe", "audio/wav", "RIFF");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, "{\"error\":\"" + c.error + "\"}\n");
  }
}

TEST_F(TranscribeTest, TheBodyIsCheckedBeforeTheKey) {
  start({}, false);
  // No key is stored, yet the complaint is about the empty audio. The next request has a body and
  // so gets as far as the key.
  EXPECT_EQ(post("/api/voice/transcribe", "audio/wav", "").body, "{\"error\":\"audio is empty\"}\n");
  const auto answer = post("/api/voice/transcribe", "audio/wav", "RIFF");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, "{\"error\":\"" + std::string(relay::voice::kNoKeyText) + "\"}\n");
  EXPECT_EQ(fake.calls("/audio/transcriptions"), 0u);
  // `post()` would add the Authorization header, so this request is made without it.
  auto anonymous = test_support::http::fetch(relay->port(), "POST", "/api/voice/transcribe",
                                             {{"Content-Type", "audio/wav"}}, "RIFF");
  ASSERT_TRUE(anonymous.has_value());
  EXPECT_EQ(anonymous->status, 401);
}

TEST_F(TranscribeTest, TheSizeLimitHoldsDeclaredOrNot) {
  start();
  fake.script("/audio/transcriptions", {.status = 200, .body = R"({"text":"long"})"});
  // The limit is inclusive: exactly kRecordingLimit bytes are accepted and arrive whole, and a
  // single byte more is refused.
  const std::string largest(kRecordingLimit, 'a');
  EXPECT_EQ(post("/api/voice/transcribe", "audio/wav", largest).status, 200);
  ASSERT_TRUE(fake.last_upload().has_value());
  EXPECT_EQ(fake.last_upload()->audio.size(), kRecordingLimit);

  const auto declared = post("/api/voice/transcribe", "audio/wav", largest + "b");
  EXPECT_EQ(declared.status, 413);
  EXPECT_EQ(declared.body, "{\"error\":\"audio is larger than 25 MB\"}\n");

  // Chunked: no length is declared, so the piece that crosses the limit refuses it.
  auto connection = Connection::tcp(relay->port());
  ASSERT_TRUE(connection.has_value());
  connection->send_raw("POST /api/voice/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + relay->key() +
                       "\r\nContent-Type: audio/wav\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string chunk(1024 * 1024, 'c');
  // Because the test is <=, the total always ends above the limit: a limit of exactly 25 chunks
  // would lead to 26 being sent.
  for (std::size_t sent = 0; sent <= kRecordingLimit; sent += chunk.size()) {
    char size[32];
    // Chunk sizes are written in hexadecimal, so 1,048,576 bytes are announced as 100000.
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    connection->send_raw(std::string(size) + chunk + "\r\n");
  }
  connection->send_raw("0\r\n\r\n");
  const auto chunked = connection->read_answer();
  ASSERT_TRUE(chunked.has_value()) << chunked.error();
  EXPECT_EQ(chunked->status, 413);
  // The one call is the upload of exactly the limit; neither refused upload reached the service.
  EXPECT_EQ(fake.calls("/audio/transcriptions"), 1u);
}

// Sends the head of an upload that declares 200,000,000 bytes, then `sent` bytes of it, and stalls.
std::expected<Answer, std::string> stalled_upload(std::uint16_t port, const std::string& key, std::size_t sent) {
  auto connection = Connection::tcp(port);
  if (!connection) return std::unexpected(connection.error());
  connection->send_raw("POST /api/voice/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + key +
                       "\r\nContent-Type: audio/wav\r\nContent-Length: 200000000\r\n\r\n");
  // Far fewer bytes follow than the head declares, so an answer can only come if the relay stops
  // waiting for the rest.
  connection->send_raw(std::string(sent, 'd'));
  return connection->read_answer();
}

TEST_F(TranscribeTest, AnOversizedUploadIsDrainedOnlyUpToItsByteLimit) {
  relay::voice::Timings timings;
  // The test sends 3 MiB against this allowance of 2 MiB. With the time limit at ten minutes, it
  // is the byte limit that has to end the draining.
  timings.drain_bytes = 2 * 1024 * 1024;
  timings.drain_time = 10min;  // the answer must not wait for it
  start(timings);
  const auto answer = stalled_upload(relay->port(), relay->key(), 3 * 1024 * 1024);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 413);
}

TEST_F(TranscribeTest, AnOversizedUploadIsDrainedOnlyForItsTime) {
  relay::voice::Timings timings;
  // Here the client goes silent after 1 MiB, and the short time limit has to release the answer.
  timings.drain_time = 300ms;
  start(timings);
  const auto answer = stalled_upload(relay->port(), relay->key(), 1024 * 1024);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 413);
  EXPECT_EQ(answer->body, "{\"error\":\"audio is larger than 25 MB\"}\n");
}

}  // namespace
}  // namespace voice_test
