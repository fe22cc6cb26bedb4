#pragma once
// A fake OpenAI-style audio service on 127.0.0.1 under "/v1", for the voice routes. It checks the
// bearer key, lists two voices, speaks real WAV audio (espeak-ng) and transcribes audio it spoke
// itself, knowing its own recordings by digest, with the duration measured by soxi. Its multipart
// reading is strict: a body that is not exactly the form the relay must send is answered 400 with
// what was wrong. Any path can be given a scripted answer in place of its real one.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/base/http/fake_service.hpp"
#include "tests/support/base/http/scripted_service.hpp"

namespace test_support {

// One multipart upload as the fake read it.
struct TranscriptionUpload {
  std::string boundary;
  std::string model;
  std::optional<std::string> language;
  std::string file_name;
  std::string file_type;
  std::string audio;
};

class FakeAudioService {
 public:
  // Requests must carry "Authorization: Bearer <key>"; others are answered 401.
  explicit FakeAudioService(std::string key);
  ~FakeAudioService();

  // "http://127.0.0.1:<port>/v1"
  std::string base_url() const;
  std::string host() const;  // "127.0.0.1:<port>"

  // `path` below "/v1", such as "/audio/voices": answered with `answer` until `unscript`.
  void script(const std::string& path, http::ScriptedAnswer answer);
  void unscript(const std::string& path);

  // Requests that reached `path` (after the key check), in order.
  std::vector<http::ReceivedRequest> requests(const std::string& path) const;
  std::size_t calls(const std::string& path) const { return requests(path).size(); }
  std::optional<TranscriptionUpload> last_upload() const;

  struct State {
    std::string key;
    mutable std::mutex lock;
    std::map<std::string, http::ScriptedAnswer> scripted;
    std::map<std::string, std::vector<http::ReceivedRequest>> requests;
    std::map<std::string, std::string> spoken;  // audio digest -> the text it says
    std::optional<TranscriptionUpload> upload;
    std::filesystem::path work;  // the spoken recordings
  };

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<http::FakeService> service_;
};

// The strict reading of a multipart body; the error says what differs from the expected form.
std::expected<TranscriptionUpload, std::string> read_transcription_upload(std::string_view content_type,
                                                                          std::string_view body);

}  // namespace test_support
