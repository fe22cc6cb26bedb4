/*
 * Talks to the account service over HTTP with JSON bodies. The public calls build a path and body
 * and go through send, which sorts each answer into a JSON object, a Refused with the service's
 * status, code and message, or Unreachable. The calls then read what they need from the object,
 * and an answer of the wrong shape also becomes Unreachable. create checks the base address before
 * a client exists, so send can join it to a path without further checks.
 */
#include "relay/account/client.hpp"

#include <nlohmann/json.hpp>

#include "base/http/user_agent.hpp"
#include "base/json/parse.hpp"
#include "base/url.hpp"
#include "base/url_host.hpp"
#include "base/json/write.hpp"
#include "core/read.hpp"

namespace relay::account::detail {

// Stands for the object around the listing, so that the record reader can check the answer in one
// go.
struct MachineList {
  std::vector<RemoteMachine> machines;
};

}  // namespace relay::account::detail

namespace core::read {

template <>
struct RecordTraits<relay::account::RemoteMachine> {
  using R = relay::account::RemoteMachine;
  static constexpr std::string_view name = "RemoteMachine";
  // The record is read as it came; opening it is left to the holder of the account keys.
  static constexpr auto members = std::tuple{required("id", &R::id), required("record", &R::record)};
};

template <>
struct RecordTraits<relay::account::detail::MachineList> {
  using R = relay::account::detail::MachineList;
  static constexpr std::string_view name = "MachineList";
  static constexpr auto members = std::tuple{required("machines", &R::machines)};
};

}  // namespace core::read

namespace relay::account {
namespace {

// 512 * 1024 bytes, passed to the HTTP client as its limit on a body.
constexpr std::size_t kBodyLimit = 524'288;

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  const auto quad = base::url::parse_dotted_quad(host);
  return quad && (*quad)[0] == 127;
}

// The base without its trailing "/", or why it may not be used.
std::expected<std::string, std::string> checked_base(std::string_view text) {
  const auto url = base::url::parse(text);
  if (!url || !url->host || url->host->empty()) {
    return std::unexpected("account service address is invalid: " + std::string(text));
  }
  if (url->scheme != "https" && !(url->scheme == "http" && loopback_host(*url->host))) {
    return std::unexpected("account service address must use HTTPS: " + std::string(text));
  }
  std::string base = url->href();
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::string_view method_name(Verb verb) {
  switch (verb) {
    case Verb::get:
      return "GET";
    case Verb::post:
      return "POST";
    case Verb::del:
      return "DELETE";
  }
  // Reached only by a value that matches no case above.
  return "GET";
}

// A text member that must be non-empty when present: nothing when absent, an empty text when unusable.
std::optional<std::string> token_member(const nlohmann::json& answer, const char* key) {
  const auto found = answer.find(key);
  if (found == answer.end()) return std::nullopt;
  // The empty text lets login tell a bad member from a missing one: only a missing "token" makes
  // it look at "session_token".
  if (!found->is_string()) return std::string();
  return found->get<std::string>();
}

// The text at value[outer][inner], when both levels are objects and it is a text.
std::optional<std::string> text_at(const nlohmann::json& value, const char* outer, const char* inner) {
  if (!value.is_object()) return std::nullopt;
  const auto first = value.find(outer);
  if (first == value.end() || !first->is_object()) return std::nullopt;
  const auto second = first->find(inner);
  if (second == first->end() || !second->is_string()) return std::nullopt;
  return second->get<std::string>();
}

}  // namespace

std::expected<std::shared_ptr<AccountClient>, std::string> AccountClient::create(std::string_view base,
                                                                                 ClientTimings timings) {
  auto checked = checked_base(base);
  if (!checked) return std::unexpected(std::move(checked).error());
  base::http::Client http({.timeout = timings.request, .body_limit = kBodyLimit, .redirects = {}});
  return std::make_shared<AccountClient>(std::move(*checked), std::move(http));
}

AccountClient::AccountClient(std::string base, base::http::Client http)
    : base_(std::move(base)), http_(std::move(http)) {}

// The one place where requests leave and answers are classified. A missing body sends no
// Content-Type, and a missing session sends no Authorization header, as for login and register.
boost::asio::awaitable<std::expected<nlohmann::json, AccountFailure>> AccountClient::send(
    Verb verb, std::string_view path, std::optional<nlohmann::json> body, std::optional<std::string> session) const {
  base::http::ClientRequest request{.url = base_ + std::string(path), .headers = {}};
  std::optional<std::string> text;
  request.headers.push_back({"Accept", "application/json"});
  request.headers.push_back(base::http::user_agent_header());
  if (session) request.headers.push_back({"Authorization", "Bearer " + *session});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    text = base::json::dump(*body);
  }
  auto answer = co_await http_.send(std::string(method_name(verb)), std::move(request), std::move(text));
  if (!answer) co_return std::unexpected(Unreachable{});
  // A body that does not parse becomes null, which fails both the object check and the text
  // lookups below, so it ends as Unreachable whatever the status.
  nlohmann::json value = base::json::parse(answer->body).value_or(nullptr);
  if (answer->status >= 200 && answer->status <= 299) {
    // Success needs an object as well as a 2xx status: a 200 with an array is Unreachable.
    if (value.is_object()) co_return std::move(value);
    co_return std::unexpected(Unreachable{});
  }
  const auto code = text_at(value, "error", "code");
  const auto message = text_at(value, "error", "message");
  // A refusal needs both texts. A gateway's 502 with an HTML page has neither and so counts as
  // Unreachable, which keeps foreign error pages away from the user.
  if (code && message) co_return std::unexpected(Refused{answer->status, *code, *message});
  co_return std::unexpected(Unreachable{});
}

// Sends the derived credential first, and the password only if the service answers 409 with
// credential_upgrade_required and the caller supplied one. A caller without a password, such as
// list_machines, gets that refusal back instead.
boost::asio::awaitable<std::expected<Login, AccountFailure>> AccountClient::login(
    std::string_view email, std::string_view credential, std::optional<std::string> password) const {
  nlohmann::json body = {{"credential", credential}, {"email", email}};
  // A copy, because the second attempt adds the password to the same body.
  std::optional<nlohmann::json> first = body;
  auto answer = co_await send(Verb::post, "/v1/auth/login", std::move(first), std::nullopt);
  if (!answer) {
    const auto* refused = std::get_if<Refused>(&answer.error());
    if (!refused || refused->status != 409 || refused->code != "credential_upgrade_required" || !password) {
      co_return std::unexpected(std::move(answer).error());
    }
    body["password"] = *password;
    std::optional<nlohmann::json> upgraded = std::move(body);
    answer = co_await send(Verb::post, "/v1/auth/login", std::move(upgraded), std::nullopt);
    if (!answer) co_return std::unexpected(std::move(answer).error());
  }
  auto token = token_member(*answer, "token");
  if (!token) token = token_member(*answer, "session_token");
  // Without a usable token the login is no success, even though the service answered 2xx.
  if (!token || token->empty()) co_return std::unexpected(Unreachable{});
  Login login{std::move(*token), std::string(email)};
  // The service's form of the email replaces the typed one when it sends one.
  if (auto account_email = text_at(*answer, "user", "email")) login.email = std::move(*account_email);
  co_return login;
}

boost::asio::awaitable<std::expected<std::vector<RemoteMachine>, AccountFailure>> AccountClient::machines(
    const std::string& session) const {
  auto answer = co_await send(Verb::get, "/v1/account/machines", std::nullopt, session);
  if (!answer) co_return std::unexpected(std::move(answer).error());
  auto list = core::read::from_value<detail::MachineList>(*answer);
  if (!list) co_return std::unexpected(Unreachable{});
  co_return std::move(list->machines);
}

boost::asio::awaitable<std::expected<nlohmann::json, AccountFailure>> AccountClient::upload(
    std::string_view id, std::string_view record, const std::string& session) const {
  // Named rather than temporaries inside co_await: g++ 12 mishandles those.
  std::optional<nlohmann::json> body = nlohmann::json{{"record", record}};
  // The id is put into the path unescaped, so the caller must have checked it; reconcile does so
  // before it uploads.
  const std::string path = "/v1/account/machines/" + std::string(id);
  co_return co_await send(Verb::post, path, std::move(body), session);
}

boost::asio::awaitable<std::expected<void, AccountFailure>> AccountClient::remove(std::string_view id,
                                                                                 const std::string& session) const {
  const std::string path = "/v1/account/machines/" + std::string(id);
  auto answer = co_await send(Verb::del, path, std::nullopt, session);
  if (answer) co_return std::expected<void, AccountFailure>{};
  // A record that is already gone is the wanted result, so a 404 counts as success and a removal
  // can be repeated.
  if (const auto* refused = std::get_if<Refused>(&answer.error()); refused && refused->status == 404) {
    co_return std::expected<void, AccountFailure>{};
  }
  co_return std::unexpected(std::move(answer).error());
}

// The answer is dropped, so a sign-out goes on even if the service cannot be reached.
boost::asio::awaitable<void> AccountClient::logout(const std::string& session) const {
  (void)co_await send(Verb::post, "/v1/auth/logout", std::nullopt, session);
}

// Hands back the service's object as it is and reads no token from it.
boost::asio::awaitable<std::expected<nlohmann::json, AccountFailure>> AccountClient::register_account(
    std::string_view email, std::string_view credential) const {
  std::optional<nlohmann::json> body = nlohmann::json{{"credential", credential}, {"email", email}};
  co_return co_await send(Verb::post, "/v1/auth/register", std::move(body), std::nullopt);
}

// Any refusal becomes a 400 with the service's own message, whatever its status was: a 409 and a
// 403 both turn into 400. Unreachable becomes 503 with the fixed text.
ApiError refusal(const AccountFailure& failure) {
  if (const auto* refused = std::get_if<Refused>(&failure)) return ApiError{400, refused->message};
  return ApiError{503, std::string(kUnreachableText)};
}

}  // namespace relay::account

