/*
 * Answers the account service's HTTP calls from memory, so a test can sign in, store records and
 * then inspect what was sent. One catch-all route hands each request to answer(), which serves
 * registration and login first and asks for a live session before anything else. The handler and
 * the test's calls share one State, and both take its lock before touching it.
 */
#include "tests/support/relay/fake_account_service.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/http/router.hpp"
#include "tests/support/base/http/fake_service.hpp"

namespace test_support {
namespace {

using base::http::Request;
using base::http::Response;

using test_support::http::json_answer;

Response error(std::uint16_t status, const std::string& code, const std::string& message) {
  return json_answer(status, {{"error", {{"code", code}, {"message", message}}}});
}

// The e-mail of the request's live session, or nothing.
std::optional<std::string> session_email(FakeAccountService::State& state, const Request& request) {
  // The caller already holds state.lock, which must not be taken again here. "Bearer " is 7
  // characters long, so "Bearer session-1" yields the token "session-1".
  const auto header = request.headers.get("Authorization");
  if (!header || !header->starts_with("Bearer ")) return std::nullopt;
  const std::string token(header->substr(7));
  const auto found = state.sessions.find(token);
  if (found == state.sessions.end() || state.expired.contains(token)) return std::nullopt;
  return found->second;
}

Response answer(FakeAccountService::State& state, Request& request) {
  std::lock_guard hold(state.lock);
  const std::string path(request.path());
  // Noted before any check, so refused requests show up in requests() too.
  state.requests.push_back(request.method_name + " " + path);
  if (path == "/v1/auth/register") {
    state.registrations.push_back(request.body);
    return json_answer(200, state.registration_answer);
  }
  if (path == "/v1/auth/login") {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    // Checked before the credential is stored, so a refused login creates no account.
    if (state.refuse_logins) return error(403, "invalid_credentials", "Invalid email or password");
    const std::string email = body.value("email", "");
    const std::string credential = body.value("credential", "");
    // emplace leaves an existing entry alone. A first login with "c1" stores it and is let in; a
    // later one with "c2" finds "c1" still there and gets 403.
    auto [known, fresh] = state.credentials.emplace(email, credential);
    if (!fresh && known->second != credential) return error(403, "invalid_credentials", "Invalid email or password");
    // The counter only grows, so a new token never equals an expired one: the first login gets
    // "session-1", the next "session-2".
    const std::string token = "session-" + std::to_string(++state.issued);
    state.sessions[token] = email;
    return json_answer(200, {{"token", token}, {"user", {{"email", email}}}});
  }
  const auto email = session_email(state, request);
  if (!email) return error(401, "unauthorized", "Sign in required");
  auto& records = state.records[*email];
  if (path == "/v1/auth/logout") return json_answer(200, nlohmann::json::object());
  if (path == "/v1/account/machines") {
    // Starts as an array so that an account without records is answered with [] and not null.
    nlohmann::json machines = nlohmann::json::array();
    for (const auto& [id, record] : records) machines.push_back({{"id", id}, {"record", record}});
    return json_answer(200, {{"machines", machines}});
  }
  const std::string prefix = "/v1/account/machines/";
  if (path.starts_with(prefix)) {
    // The id is all that follows the prefix: "/v1/account/machines/m1" gives "m1". DELETE removes
    // that record; every other method stores the body's "record" under the id, replacing an
    // earlier one.
    const std::string id = path.substr(prefix.size());
    if (request.method_name == "DELETE") {
      // erase returns how many entries went, so deleting the same id twice answers 404 the second
      // time.
      if (records.erase(id) == 0) return error(404, "not_found", "Machine not found");
      return json_answer(200, {{"removed", true}});
    }
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    records[id] = body.value("record", "");
    return json_answer(200, {{"stored", true}});
  }
  return error(404, "not_found", "Not found");
}

}  // namespace

FakeAccountService::FakeAccountService() : state_(std::make_shared<State>()) {
  base::http::Router router;
  auto added = router.add(base::http::MethodSet::any(), "/{*rest}", [state = state_](Request& request) -> boost::asio::awaitable<Response> {
    co_return answer(*state, request);
  });
  if (!added) throw std::runtime_error("fake account service routes: " + added.error());
  service_ = std::make_unique<http::FakeService>(std::move(router));
}

FakeAccountService::~FakeAccountService() = default;

void FakeAccountService::expire_sessions() {
  std::lock_guard hold(state_->lock);
  // Only tokens issued up to now are marked. Credentials and records stay, so signing in again
  // with the same credential reaches the same records.
  for (const auto& [token, email] : state_->sessions) state_->expired.insert(token);
}

void FakeAccountService::refuse_logins(bool refuse) {
  std::lock_guard hold(state_->lock);
  state_->refuse_logins = refuse;
}

void FakeAccountService::set_registration_answer(nlohmann::json answer) {
  std::lock_guard hold(state_->lock);
  state_->registration_answer = std::move(answer);
}

std::vector<std::string> FakeAccountService::registrations() const {
  std::lock_guard hold(state_->lock);
  return state_->registrations;
}

std::vector<std::string> FakeAccountService::requests() const {
  std::lock_guard hold(state_->lock);
  return state_->requests;
}

std::map<std::string, std::string> FakeAccountService::records(const std::string& email) const {
  std::lock_guard hold(state_->lock);
  // Looks up without inserting; an unknown e-mail and an account with no records both give an
  // empty map.
  const auto found = state_->records.find(email);
  return found == state_->records.end() ? std::map<std::string, std::string>{} : found->second;
}

}  // namespace test_support
