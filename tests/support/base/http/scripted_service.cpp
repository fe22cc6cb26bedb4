/*
 * Sends every request through one catch-all route to a handler that records it and looks up the
 * scripted answer. The test's thread scripts answers and reads the record while the server's
 * threads use the same Script, so both sides take its lock. The route's handler shares ownership
 * of the Script with the service object.
 */
#include "tests/support/base/http/scripted_service.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/http/router.hpp"

namespace asio = boost::asio;

namespace test_support::http {

// `lock` guards both members. Answers are keyed by the exact method and path, such as {"GET",
// "/a"}, with no patterns.
struct ScriptedService::Script {
  mutable std::mutex lock;
  std::map<std::pair<std::string, std::string>, ScriptedAnswer> answers;
  std::vector<ReceivedRequest> received;
};

namespace {

// The script is taken by value so that the coroutine keeps it alive; the request is a reference
// and must stay valid until the coroutine has finished.
asio::awaitable<base::http::Response> answer_from(std::shared_ptr<ScriptedService::Script> script,
                                                  base::http::Request& request) {
  // Copied out so that the lock is released before the co_await: a delayed answer then holds up
  // neither other requests nor the test, and the entry stays for the next request.
  std::optional<ScriptedAnswer> scripted;
  {
    std::lock_guard hold(script->lock);
    // Recorded before the lookup, so requests answered 404 appear in requests() too.
    script->received.push_back({request.method_name, request.target, request.headers, request.body});
    const auto found = script->answers.find({request.method_name, std::string(request.path())});
    if (found != script->answers.end()) scripted = found->second;
  }
  if (!scripted) co_return base::http::empty_response(404);
  co_return co_await scripted_response(std::move(*scripted));
}

base::http::Router script_router(const std::shared_ptr<ScriptedService::Script>& script) {
  base::http::Router router;
  auto added = router.add(base::http::MethodSet::any(), "/{*rest}",
                          [script](base::http::Request& request) { return answer_from(script, request); });
  if (!added) throw std::runtime_error("scripted service routes: " + added.error());
  return router;
}

}  // namespace

// Takes its argument by value because the coroutine still needs it after the sleep, when a
// caller's object might be gone.
asio::awaitable<base::http::Response> scripted_response(ScriptedAnswer scripted) {
  if (scripted.delay.count() > 0) co_await base::async::sleep_for(scripted.delay);
  base::http::Response response;
  response.status = scripted.status;
  for (auto& [name, value] : scripted.headers) response.headers.add(name, value);
  response.body = std::move(scripted.body);
  co_return response;
}

ScriptedService::ScriptedService() : script_(std::make_shared<Script>()) {
  service_ = std::make_unique<FakeService>(script_router(script_));
}

ScriptedService::ScriptedService(const std::filesystem::path& socket) : script_(std::make_shared<Script>()) {
  auto listener = base::http::Listener::bind_unix(socket);
  if (!listener) throw std::runtime_error("scripted service socket: " + listener.error().message());
  service_ = std::make_unique<FakeService>(std::move(*listener), script_router(script_));
}

// service_ is declared after script_ and so destroyed first, and its destructor waits for the
// server to end.
ScriptedService::~ScriptedService() = default;

std::uint16_t ScriptedService::port() const { return service_->port(); }

std::string ScriptedService::url() const { return service_->url(); }

// Replaces an earlier script for the same method and path; requests that have already copied their
// answer keep the old one.
void ScriptedService::answer(const std::string& method, const std::string& path, ScriptedAnswer scripted) {
  std::lock_guard hold(script_->lock);
  script_->answers[{method, path}] = std::move(scripted);
}

void ScriptedService::redirect(const std::string& path, const std::string& location, std::uint16_t status) {
  // Scripts GET alone: a HEAD or POST to the same path is still answered 404 unless scripted
  // separately.
  answer("GET", path, {.status = status, .headers = {{"location", location}}, .body = {}, .delay = {}});
}

// Returns a copy, so the test can go through it while the server adds more.
std::vector<ReceivedRequest> ScriptedService::requests() const {
  std::lock_guard hold(script_->lock);
  return script_->received;
}

}  // namespace test_support::http
