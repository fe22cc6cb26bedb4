/*
 * Forwards a client's token request to Google with the saved secret added. The content type and
 * the client_id are checked before anything is sent, and forwarded_body then rebuilds the form.
 * Failures on this side become OAuth errors, while an answer from Google, even an error, goes back
 * with its own status and body.
 */
#include "relay/gmail/oauth/token.hpp"

#include <algorithm>
#include <utility>

#include "base/async/blocking.hpp"
#include "base/log.hpp"
#include "base/text/white_space.hpp"
#include "relay/gmail/service.hpp"

namespace relay::gmail::oauth {

namespace {

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";
constexpr std::string_view kJsonType = "application/json; charset=utf-8";

OAuthFailure not_a_form() { return {400, "invalid_request", "The token request must be a form."}; }
OAuthFailure unknown_client() {
  return {400, "invalid_client",
          "This Mac has no Google OAuth client with that client ID. Add it in pelorin sh, then sign in again."};
}
OAuthFailure no_answer() { return {502, "temporarily_unavailable", "Google's token endpoint did not answer."}; }

// Takes the first "client_id" if the name is repeated, and gives empty text if there is none.
std::string requested_client_id(const base::url::FormPairs& pairs) {
  const auto found = std::ranges::find(pairs, std::string_view("client_id"), &base::url::FormPairs::value_type::first);
  return found == pairs.end() ? std::string() : std::string(base::text::trim_white_space(found->second));
}

// A line break would end the header early, so control bytes fail, except the tab. Bytes from 0x80
// up pass.
bool fits_a_header(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

}  // namespace

std::string forwarded_body(const base::url::FormPairs& pairs, const OAuthClient& client) {
  base::url::FormPairs kept;
  for (const auto& pair : pairs) {
    if (pair.first != "client_secret" && pair.first != "resource") kept.push_back(pair);
  }
  kept.emplace_back("client_secret", client.client_secret);
  return base::url::form_text(kept);
}

boost::asio::awaitable<std::expected<TokenAnswer, OAuthFailure>> token(GmailService& service,
                                                                       std::optional<std::string_view> content_type,
                                                                       std::string body) {
  // A prefix test, so parameters such as "; charset=utf-8" may follow. The view is read here,
  // before the first suspension, and not again.
  if (!content_type || !content_type->starts_with(kFormType)) co_return std::unexpected(not_a_form());
  const auto pairs = base::url::form_pairs(body);
  const auto requested = requested_client_id(pairs);
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto read_client = [&service] { return service.client(); };
  // The lambda holds the service by reference, so the service must outlive the read.
  auto saved = co_await base::async::run_blocking(std::move(read_client));
  // A failed read, no saved client and a different ID get the same answer. The tests must keep
  // this order, since each one makes the next dereference valid.
  if (!saved || !*saved || (*saved)->client_id != requested) co_return std::unexpected(unknown_client());

  std::vector<base::http::HeaderField> headers{{"Content-Type", std::string(kFormType)}, {"Accept", "application/json"}};
  auto answer = co_await service.http().send("POST", service.endpoints().token, std::move(headers),
                                             forwarded_body(pairs, **saved));
  // Reached only when no HTTP answer came; a 400 from Google is passed on below. The cause goes to
  // the log, and the client gets a fixed text.
  if (!answer) {
    base::log::get("relay::gmail")->warn("Google token endpoint: {}", answer.error().message);
    co_return std::unexpected(no_answer());
  }
  // A view into the answer's headers, copied into the result below. A missing or unfit type is
  // replaced by the JSON type.
  const auto google_type = answer->headers.get("content-type");
  co_return TokenAnswer{
      .status = answer->status,
      .content_type = google_type && fits_a_header(*google_type) ? std::string(*google_type) : std::string(kJsonType),
      .body = std::move(answer->body),
  };
}

}  // namespace relay::gmail::oauth
