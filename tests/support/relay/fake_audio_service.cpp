/*
 * Plays a speech service over HTTP: it speaks text with espeak-ng and "transcribes" only audio it
 * made itself, by looking up the text under the audio's SHA-256. A request passes the prefix and
 * key checks, then a strict read of the body if it is an upload, and is recorded before a scripted
 * or a real answer goes out. Handlers and the test share one State under its lock, which is
 * released before any co_await. The WAV files live briefly in a work folder that is removed with
 * the service.
 */
#include "tests/support/relay/fake_audio_service.hpp"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/async/blocking.hpp"
#include "base/crypto/random.hpp"
#include "base/crypto/sha256.hpp"
#include "base/fs/read_file.hpp"
#include "base/http/router.hpp"
#include "tests/support/base/http/fake_service.hpp"
#include "base/process/run.hpp"

namespace test_support {
namespace {

using base::http::Request;
using base::http::Response;

constexpr std::string_view kPrefix = "/v1";

using test_support::http::json_answer;

// The tools are named without a folder, so they need a PATH; nothing else of the test's
// environment is passed on.
std::vector<std::pair<std::string, std::string>> tool_environment() {
  const char* path = std::getenv("PATH");
  return {{"PATH", path ? path : "/usr/bin:/bin"}};
}

std::string run_tool(std::string program, std::vector<std::string> arguments) {
  // Kept for the error message, since program is moved into the command below.
  const std::string name = program;
  base::process::Command command;
  command.program = std::move(program);
  command.arguments = std::move(arguments);
  command.environment = tool_environment();
  command.stdout_stream = base::process::Redirect::pipe();
  command.stderr_stream = base::process::Redirect::pipe();
  auto ran = base::process::run(std::move(command));
  if (!ran || !ran->status.success()) throw std::runtime_error("fake audio service: " + name + " failed");
  return ran->out;
}

// Real speech of the text, as WAV bytes.
std::string speak(const std::filesystem::path& work, const std::string& text) {
  // A random name keeps requests served at the same time from writing to each other's file.
  const auto name = *base::crypto::random_hex(8);
  const auto file = work / (name + ".wav");
  // The "--" makes a text that begins with a dash be spoken rather than read as an option.
  run_tool("espeak-ng", {"-w", file.string(), "--", text});
  auto bytes = base::fs::read_file(file);
  // Removed before the result is checked, so a failed read leaves no file behind.
  std::filesystem::remove(file);
  if (!bytes) throw std::runtime_error("fake audio service: espeak-ng wrote no audio");
  return std::move(*bytes);
}

double measured_duration(const std::filesystem::path& work, std::string_view audio) {
  const auto file = work / (*base::crypto::random_hex(8) + ".wav");
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(audio.data(), 1, audio.size(), out);
    // Closing writes out the buffered bytes, which soxi must find in the file.
    std::fclose(out);
  }
  const auto text = run_tool("soxi", {"-D", file.string()});
  std::filesystem::remove(file);
  // soxi -D prints the length in seconds; stod stops at the line's end, so "1.250000" and a
  // newline become 1.25.
  return std::stod(text);
}

nlohmann::json voice_list() {
  return {{"voices", nlohmann::json::array({{{"id", "af_heart"}, {"name", "Heart"}, {"language", "en-US"}, {"gender", "female"}},
                                            {"bf_x", "X", "en-GB", "female"}})},
          {"default", "af_heart"}};
}

boost::asio::awaitable<Response> speech(std::shared_ptr<FakeAudioService::State> state, std::string body) {
  const auto request = nlohmann::json::parse(body, nullptr, false);
  // Malformed JSON parses to a discarded value, which is not an object, so it ends here with 400
  // as well. The order matters: "input" is looked at only once the body is known to be an object.
  if (!request.is_object() || !request.contains("input") || !request["input"].is_string()) {
    co_return json_answer(400, {{"error", {{"message", "input is required"}}}});
  }
  const std::string text = request["input"];
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto job = [work = state->work, text] { return speak(work, text); };
  auto audio = co_await base::async::run_blocking(std::move(job));
  if (!audio) co_return json_answer(500, {{"error", {{"message", audio.error().message}}}});
  {
    std::lock_guard hold(state->lock);
    // Keyed by the exact bytes that are sent out, so the same audio uploaded later leads back to
    // this text.
    state->spoken[base::crypto::sha256_hex(*audio)] = text;
  }
  Response response;
  response.headers.add("Content-Type", "audio/wav");
  response.body = std::move(*audio);
  co_return response;
}

// The upload is a reference into the frame of answer(), which stays alive because answer() awaits
// this coroutine.
boost::asio::awaitable<Response> transcription(std::shared_ptr<FakeAudioService::State> state,
                                               const TranscriptionUpload& upload) {
  std::optional<std::string> text;
  {
    // The lookup has a scope of its own so that the lock is gone before the wait for soxi; holding
    // it across the co_await would block the other handlers and the test.
    std::lock_guard hold(state->lock);
    if (const auto known = state->spoken.find(base::crypto::sha256_hex(upload.audio)); known != state->spoken.end())
      text = known->second;
  }
  // A single changed byte gives another hash, so audio that was re-encoded or cut ends here too.
  if (!text) co_return json_answer(422, {{"error", {{"message", "this is not audio the service made"}}}});
  auto measure = [work = state->work, audio = upload.audio] { return measured_duration(work, audio); };
  auto duration = co_await base::async::run_blocking(std::move(measure));
  if (!duration) co_return json_answer(500, {{"error", {{"message", duration.error().message}}}});
  co_return json_answer(200, {{"text", *text},
                       {"language", upload.language.value_or("en")},
                       {"duration", *duration},
                       {"words", nlohmann::json::array({{{"word", "spoken"}}})}});
}

boost::asio::awaitable<Response> answer(std::shared_ptr<FakeAudioService::State> state, Request& request) {
  const std::string full(request.path());
  if (!full.starts_with(kPrefix)) co_return json_answer(404, {{"error", {{"message", "not found"}}}});
  // Paths are kept without the prefix from here on: "/v1/audio/speech" becomes "/audio/speech",
  // the form that script() and requests() expect.
  const std::string path = full.substr(kPrefix.size());
  // A missing header compares unequal to the expected value and is refused like a wrong key.
  if (request.headers.get("Authorization") != "Bearer " + state->key) {
    co_return json_answer(401, {{"error", {{"message", "invalid api key"}}}});
  }
  // Every upload is read strictly, also when its answer is scripted.
  const bool upload_path = path == "/audio/transcriptions" && request.method == base::http::Method::post;
  std::optional<TranscriptionUpload> upload;
  if (upload_path) {
    // A missing content type is read as empty text, which the reader refuses, so it also gives
    // 400.
    auto read = read_transcription_upload(request.headers.get("Content-Type").value_or(""), request.body);
    if (!read) co_return json_answer(400, {{"error", {{"message", read.error()}}}});
    upload = std::move(*read);
  }
  std::optional<http::ScriptedAnswer> scripted;
  {
    std::lock_guard hold(state->lock);
    // Requests refused above, for their prefix, key or upload form, are not recorded.
    state->requests[path].push_back({request.method_name, request.target, request.headers, request.body});
    if (upload) state->upload = *upload;
    // The script is copied, not taken: it answers every further request to the path until
    // unscript() removes it.
    if (const auto found = state->scripted.find(path); found != state->scripted.end()) scripted = found->second;
  }
  if (scripted) co_return co_await http::scripted_response(std::move(*scripted));
  if (path == "/audio/voices" && request.method == base::http::Method::get) co_return json_answer(200, voice_list());
  if (path == "/audio/speech" && request.method == base::http::Method::post) {
    co_return co_await speech(state, request.body);
  }
  if (upload) co_return co_await transcription(state, *upload);
  co_return json_answer(404, {{"error", {{"message", "not found"}}}});
}

// Consumes `expected` at the front of `rest`, or says where the body differs.
std::expected<void, std::string> take(std::string_view& rest, std::string_view expected) {
  // On a mismatch `rest` stays as it was, and the message quotes at most 60 bytes of it.
  if (!rest.starts_with(expected)) {
    return std::unexpected("expected \"" + std::string(expected) + "\" before \"" + std::string(rest.substr(0, 60)) + "\"");
  }
  rest.remove_prefix(expected.size());
  return {};
}

// A text part's value, up to the CR LF before the next boundary line.
std::expected<std::string, std::string> text_value(std::string_view& rest, std::string_view delimiter) {
  const auto end = rest.find(delimiter);
  if (end == std::string_view::npos) return std::unexpected(std::string("a text part does not end"));
  std::string value(rest.substr(0, end));
  // With boundary B and `rest` holding "abc", CR LF, "--B", the delimiter is found at 3 and 5
  // bytes are dropped, so `rest` begins with "--B" as the next take() expects.
  rest.remove_prefix(end + 2);  // the CR LF; the boundary line comes next
  return value;
}

std::expected<std::string, std::string> quoted(std::string_view& rest) {
  const auto end = rest.find('"');
  if (end == std::string_view::npos) return std::unexpected(std::string("an unclosed quote"));
  std::string value(rest.substr(0, end));
  rest.remove_prefix(end + 1);
  return value;
}

}  // namespace

// Accepts the parts in one order only: model, an optional language, then the file, each with
// exactly the header lines spelled out here. The first difference ends the reading with a message
// that names it.
std::expected<TranscriptionUpload, std::string> read_transcription_upload(std::string_view content_type,
                                                                          std::string_view body) {
  constexpr std::string_view kType = "multipart/form-data; boundary=";
  if (!content_type.starts_with(kType)) return std::unexpected("content type " + std::string(content_type));
  TranscriptionUpload upload;
  upload.boundary = std::string(content_type.substr(kType.size()));
  // For boundary B, a part opens with "--B" and CR LF, a text value ends at CR LF and "--B", and
  // the body ends with CR LF, "--B--" and CR LF.
  const std::string line = "--" + upload.boundary + "\r\n";
  const std::string delimiter = "\r\n--" + upload.boundary;
  const std::string closing = "\r\n--" + upload.boundary + "--\r\n";
  std::string_view rest = body;
  const auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
  if (auto taken = take(rest, line + "Content-Disposition: form-data; name=\"model\"\r\n\r\n"); !taken) return fail(taken.error());
  auto model = text_value(rest, delimiter);
  if (!model) return fail(model.error());
  upload.model = std::move(*model);
  const std::string language_head = line + "Content-Disposition: form-data; name=\"language\"\r\n\r\n";
  // When the part is absent, `rest` is untouched and language stays empty. Any other part in this
  // place fails at the file header below.
  if (rest.starts_with(language_head)) {
    rest.remove_prefix(language_head.size());
    auto language = text_value(rest, delimiter);
    if (!language) return fail(language.error());
    upload.language = std::move(*language);
  }
  if (auto taken = take(rest, line + "Content-Disposition: form-data; name=\"file\"; filename=\""); !taken) return fail(taken.error());
  auto file_name = quoted(rest);
  if (!file_name) return fail(file_name.error());
  upload.file_name = std::move(*file_name);
  if (auto taken = take(rest, "\r\nContent-Type: "); !taken) return fail(taken.error());
  const auto type_end = rest.find("\r\n\r\n");
  if (type_end == std::string_view::npos) return fail("the file part's header does not end");
  upload.file_type = std::string(rest.substr(0, type_end));
  rest.remove_prefix(type_end + 4);
  // Also makes the subtraction below sound: `rest` is at least as long as the closing line, and a
  // file of no bytes gives empty audio.
  if (!rest.ends_with(closing)) return fail("the body does not end with the closing line");
  // The audio is cut by length and not searched for the boundary, so its binary content does not
  // matter.
  upload.audio = std::string(rest.substr(0, rest.size() - closing.size()));
  return upload;
}

FakeAudioService::FakeAudioService(std::string key) : state_(std::make_shared<State>()) {
  state_->key = std::move(key);
  state_->work = std::filesystem::temp_directory_path() / ("fake-audio-" + *base::crypto::random_hex(8));
  std::filesystem::create_directories(state_->work);
  base::http::Router router;
  // Lets a body be as large as 67,108,864 bytes, since uploads carry whole audio files.
  router.set_body_limit(64 * 1024 * 1024);
  // The lambda is a plain function that passes its shared pointer by value, so each running
  // coroutine keeps the State alive by itself.
  auto added = router.add(base::http::MethodSet::any(), "/{*rest}",
                          [state = state_](Request& request) { return answer(state, request); });
  if (!added) throw std::runtime_error("fake audio service routes: " + added.error());
  service_ = std::make_unique<http::FakeService>(std::move(router));
}

FakeAudioService::~FakeAudioService() {
  // The service goes before the folder because its handlers write files there. The error code
  // keeps a failed removal from throwing out of the destructor.
  service_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(state_->work, ignored);
}

std::string FakeAudioService::base_url() const { return service_->url() + std::string(kPrefix); }
std::string FakeAudioService::host() const { return "127.0.0.1:" + std::to_string(service_->port()); }

void FakeAudioService::script(const std::string& path, http::ScriptedAnswer answer) {
  std::lock_guard hold(state_->lock);
  // A second script for the same path replaces the first.
  state_->scripted[path] = std::move(answer);
}

void FakeAudioService::unscript(const std::string& path) {
  std::lock_guard hold(state_->lock);
  state_->scripted.erase(path);
}

std::vector<http::ReceivedRequest> FakeAudioService::requests(const std::string& path) const {
  std::lock_guard hold(state_->lock);
  // A path that was not asked for gives an empty list, without adding an entry for it.
  const auto found = state_->requests.find(path);
  return found == state_->requests.end() ? std::vector<http::ReceivedRequest>{} : found->second;
}

std::optional<TranscriptionUpload> FakeAudioService::last_upload() const {
  std::lock_guard hold(state_->lock);
  // Empty until a first upload was read in full; a refused one leaves the earlier upload in place.
  return state_->upload;
}

}  // namespace test_support
