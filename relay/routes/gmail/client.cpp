/*
 * Reads, stores or clears the Gmail client ID and secret. client checks the caller and the method,
 * then has change run on the blocking pool and waits for it; change works through GmailService and
 * returns a status, which client sends as JSON.
 */
#include <utility>

#include <nlohmann/json.hpp>

#include "base/async/blocking.hpp"
#include "base/json/parse.hpp"
#include "relay/gmail/service.hpp"
#include "relay/routes/gmail/routes.hpp"
#include "relay/json_response.hpp"

namespace relay::routes::gmail {

namespace {

using relay::gmail::GmailClientStatus;
using relay::gmail::GmailService;
using Answer = std::expected<GmailClientStatus, ApiError>;

// The two texts of a PUT body; clientId is named first when both are wrong.
std::expected<std::pair<std::string, std::string>, ApiError> client_texts(const std::string& body) {
  // Text that does not parse becomes null, so broken JSON and valid JSON that is no object, such
  // as an array, get the same refusal.
  const auto value = base::json::parse(body).value_or(nullptr);
  if (!value.is_object()) return std::unexpected(ApiError::bad_request("request body must be JSON"));
  std::pair<std::string, std::string> texts;
  for (const auto& [key, text] : {std::pair{"clientId", &texts.first}, std::pair{"clientSecret", &texts.second}}) {
    const auto member = value.find(key);
    if (member == value.end() || !member->is_string()) {
      return std::unexpected(ApiError::bad_request(std::string(key) + " must be a string"));
    }
    *text = member->get<std::string>();
  }
  return texts;
}

// The store may block for as long as it needs, so every operation runs on the blocking pool.
Answer change(GmailService& gmail, base::http::Method method, const std::string& body) {
  if (method == base::http::Method::delete_) return gmail.clear_client();
  if (method == base::http::Method::put) {
    const auto texts = client_texts(body);
    if (!texts) return std::unexpected(texts.error());
    return gmail.set_client(texts->first, texts->second);
  }
  // Only GET and HEAD get this far. The status is built from the client ID alone, so reading does
  // not give out the secret.
  const auto saved = gmail.client();
  return saved ? GmailClientStatus{true, saved->client_id} : GmailClientStatus{};
}

}  // namespace

boost::asio::awaitable<base::http::Response> client(GmailService& gmail, bool authenticated_device,
                                                    base::http::Request& request) {
  if (!authenticated_device) co_return ApiError::invalid_access_key().into_response();
  using base::http::Method;
  if (request.method != Method::get && request.method != Method::head && request.method != Method::put &&
      request.method != Method::delete_) {
    co_return ApiError::method_not_allowed().into_response();
  }
  // The body is captured by reference, so the request must stay alive and unchanged until the
  // awaited job has ended.
  auto job = [&gmail, method = request.method, &body = request.body] { return change(gmail, method, body); };
  auto answer = co_await base::async::run_blocking(std::move(job));
  // The outer error belongs to running the job and is answered as 500; the inner one is change's
  // own and keeps its status.
  if (!answer) co_return ApiError{500, answer.error().message}.into_response();
  if (!*answer) co_return std::move(*answer).error().into_response();
  co_return json_response(200, (*answer)->to_json());
}

}  // namespace relay::routes::gmail
