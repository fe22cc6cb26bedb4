#include "relay/commands/opencode_key_check.hpp"

#include <nlohmann/json.hpp>

#include "base/http/client.hpp"
#include "base/http/user_agent.hpp"
#include "base/json/parse.hpp"
#include "pi/models/discovery.hpp"

namespace relay::commands {

namespace {

// A refusal is a small error object; an answer with a longer body is no refusal.
constexpr std::size_t kAnswerBodyLimit = 1024 * 1024;

// Whether /error/type of the body is the text "AuthError"; a body that is not JSON counts as null.
bool authentication_error(const std::string& body) {
  const auto value = base::json::parse(body).value_or(nullptr);
  if (!value.is_object()) return false;
  const auto error = value.find("error");
  if (error == value.end() || !error->is_object()) return false;
  const auto type = error->find("type");
  return type != error->end() && *type == "AuthError";
}

}  // namespace

boost::asio::awaitable<std::expected<KeyVerdict, ApiError>> check_opencode_key(std::string base_url, std::string key,
                                                                              std::chrono::milliseconds timeout) {
  // No redirect rule: a redirect comes back as an answer, and the key goes nowhere else.
  base::http::ClientOptions options;
  options.timeout = timeout;
  options.body_limit = kAnswerBodyLimit;
  const base::http::Client client(std::move(options));
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  base::http::ClientRequest request{base_url + "/chat/completions",
                                    {{"Authorization", "Bearer " + key},
                                     base::http::user_agent_header(),
                                     {"Content-Type", "application/json"}}};
  const nlohmann::json body{{"max_tokens", 1}, {"messages", nlohmann::json::array()}, {"model", "big-pickle"}};
  // Named: g++ 12 cannot take a literal or a temporary text as an argument inside co_await.
  std::string method = "POST";
  std::optional<std::string> text = body.dump();
  auto answer = co_await client.send(std::move(method), std::move(request), std::move(text));
  if (!answer) {
    const auto kind = answer.error().kind;
    if (kind == base::http::ClientErrorKind::timed_out || kind == base::http::ClientErrorKind::body_too_large) {
      co_return KeyVerdict::accepted;
    }
    co_return std::unexpected(ApiError::bad_request("could not reach OpenCode to check the key: " + pi::models::chain(answer.error())));
  }
  if (answer->status == 401 && authentication_error(answer->body)) co_return KeyVerdict::refused;
  co_return KeyVerdict::accepted;
}

}  // namespace relay::commands
