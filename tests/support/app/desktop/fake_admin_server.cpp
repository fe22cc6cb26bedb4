/*
 * Sends all requests through one catch-all route, whose handler looks up the answer in a shared
 * Script. Tests fill the script by method and path, the handler records the request and takes the
 * next answer, and requests and count read the record. The server and the route share ownership of
 * the Script, and its lock lets a test read or change it while requests are being answered.
 */
#include "tests/support/app/desktop/fake_admin_server.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/http/listener.hpp"
#include "base/http/router.hpp"

namespace asio = boost::asio;

namespace test_support::desktop {

// Answers are keyed by method and by the path below kPrefix, while received keeps the full target
// in order of arrival.
struct FakeAdminServer::Script {
  mutable std::mutex lock;
  std::map<std::pair<std::string, std::string>, std::vector<http::ScriptedAnswer>> answers;
  std::vector<http::ReceivedRequest> received;
};

namespace {

constexpr std::string_view kPrefix = "/v1/desktop/";

// The script is passed by value so that the coroutine's frame keeps it alive across suspensions.
// The request is a reference and must outlive the coroutine.
asio::awaitable<base::http::Response> answer_from(std::shared_ptr<FakeAdminServer::Script> script,
                                                  base::http::Request& request) {
  std::optional<http::ScriptedAnswer> scripted;
  {
    // The lock ends with this block, before the co_await below, since a mutex held across a
    // suspension could block other requests or be released on another thread.
    std::lock_guard hold(script->lock);
    // Recording comes before the lookup, so requests answered with 404 are written down too.
    script->received.push_back({request.method_name, request.target, request.headers, request.body});
    auto path = std::string(request.path());
    // "/v1/desktop/state" is looked up as "state", while a path outside the prefix is looked up
    // whole.
    if (path.starts_with(kPrefix)) path.erase(0, kPrefix.size());
    const auto found = script->answers.find({request.method_name, path});
    if (found != script->answers.end() && !found->second.empty()) {
      scripted = found->second.front();
      // The last answer stays in place: a script of A and B answers three requests with A, B and
      // B.
      if (found->second.size() > 1) found->second.erase(found->second.begin());
    }
  }
  if (!scripted) co_return base::http::empty_response(404);
  co_return co_await http::scripted_response(std::move(*scripted));
}

}  // namespace

FakeAdminServer::FakeAdminServer(std::filesystem::path socket) : script_(std::make_shared<Script>()) {
  base::http::Router router;
  auto added = router.add(base::http::MethodSet::any(), "/{*rest}",
                          [script = script_](base::http::Request& request) { return answer_from(script, request); });
  if (!added) throw std::runtime_error("fake admin routes: " + added.error());
  auto listener = base::http::Listener::bind_unix(socket);
  if (!listener) throw std::runtime_error("fake admin socket: " + listener.error().message());
  service_ = std::make_unique<http::FakeService>(std::move(*listener), std::move(router));
}

FakeAdminServer::~FakeAdminServer() = default;

void FakeAdminServer::script(const std::string& method, const std::string& path,
                             std::vector<http::ScriptedAnswer> answers) {
  std::lock_guard hold(script_->lock);
  // This replaces whatever answers were left for the route, and an empty list turns it back into a
  // 404.
  script_->answers[{method, path}] = std::move(answers);
}

std::vector<http::ReceivedRequest> FakeAdminServer::requests() const {
  std::lock_guard hold(script_->lock);
  return script_->received;
}

std::size_t FakeAdminServer::count(const std::string& path) const {
  std::lock_guard hold(script_->lock);
  std::size_t found = 0;
  // The whole target is compared, whatever the method, so a request with a query string does not
  // count under its plain path.
  for (const auto& request : script_->received) found += request.target == std::string(kPrefix) + path;
  return found;
}

http::ScriptedAnswer json_answer(std::uint16_t status, std::string body) {
  return {.status = status, .headers = {{"content-type", "application/json"}}, .body = std::move(body), .delay = {}};
}

}  // namespace test_support::desktop
