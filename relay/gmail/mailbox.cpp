/*
 * Builds addresses below the user's mailbox, sends authorised requests and sorts the answers into
 * JSON or an error. The public get and post build the address with url first, so a bad base
 * address ends the call before anything is sent. Both then go through send, which adds the bearer
 * token, decodes the reply and lets the status decide the result.
 */
#include "relay/gmail/mailbox.hpp"

#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/http/reason_phrase.hpp"
#include "base/json/write.hpp"
#include "base/text/charset.hpp"
#include "base/text/utf8.hpp"
#include "base/url.hpp"
#include "base/url_percent.hpp"
#include "core/read.hpp"
#include "relay/gmail/google_http.hpp"

namespace relay::gmail {

namespace {

constexpr std::size_t kDetailCharacters = 300;

// The percent sign is escaped too, so "a%2Fb" goes out as "a%252Fb" and decodes back to the same
// text instead of gaining a slash.
std::string encoded_segment(std::string_view segment) {
  std::string path;
  for (const char c : segment) {
    // A "/" (or a "\", which special URLs read as one) inside a segment must not add a level.
    if (c == '/' || c == '\\' || c == '%') {
      path += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      base::url::append_encoded(path, static_cast<unsigned char>(c), base::url::EncodeSet::path);
    }
  }
  return path;
}

// One byte outside printable ASCII, a tab included, makes the whole value count as absent. The
// scope test then rests on the body alone.
std::string visible_or_empty(std::optional<std::string_view> value) {
  if (!value) return {};
  for (const char c : *value) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return {};
  }
  return std::string(*value);
}

// Prefers Google's own wording: {"error": {"message": "Not Found"}} gives "Not Found", uncut. A
// body of another shape is quoted raw, limited to 300 characters and not bytes, so that no
// multi-byte character is split.
std::string failure_detail(const std::string& text) {
  if (const auto value = core::read::from_text<nlohmann::json>(text)) {
    if (value->is_object()) {
      const auto error = value->find("error");
      if (error != value->end() && error->is_object()) {
        const auto message = error->find("message");
        if (message != error->end() && message->is_string()) return message->get<std::string>();
      }
    }
  }
  return std::string(base::text::first_scalars(text, kDetailCharacters));
}

// 404 gives "404 Not Found"; a status without a known phrase gives the number alone.
std::string status_text(std::uint16_t status) {
  const auto reason = base::http::reason_phrase(status);
  return reason ? fmt::format("{} {}", status, *reason) : std::to_string(status);
}

}  // namespace

// One mark is enough, in the header or the body. The body is searched as plain text, so it need
// not be valid JSON.
bool insufficient_scope(std::string_view www_authenticate, std::string_view body) {
  return www_authenticate.find("insufficient_scope") != std::string_view::npos ||
         body.find("ACCESS_TOKEN_SCOPE_INSUFFICIENT") != std::string_view::npos ||
         body.find("insufficientPermissions") != std::string_view::npos ||
         body.find("insufficient authentication scopes") != std::string_view::npos;
}

Mailbox::Mailbox(const GoogleHttp& http, std::string api_base, std::string access_token)
    : http_(http), api_base_(std::move(api_base)), access_token_(std::move(access_token)) {}

std::expected<std::string, GmailError> Mailbox::url(const Segments& segments, const base::url::FormPairs& query) const {
  auto url = base::url::parse(api_base_);
  if (!url || url->opaque_path || !url->host) return std::unexpected(GmailError::message("The Gmail API address is not a URL"));
  // A base that ends in "/" has an empty last segment. Without this step "/gmail/" would lead to
  // "/gmail//users/me" instead of "/gmail/users/me".
  if (!url->path.empty() && url->path.back().empty()) url->path.pop_back();
  url->path.push_back("users");
  url->path.push_back("me");
  for (const auto& segment : segments) {
    // Dot segments stay unchanged by the encoding, and whoever parses the address would resolve
    // ".." by removing the level before it, which could lead out of the mailbox.
    if (segment != "." && segment != "..") url->path.push_back(encoded_segment(segment));
  }
  // Pairs replace a query that the base address already has.
  if (!query.empty()) url->query = base::url::form_text(query);
  return url->href();
}

boost::asio::awaitable<std::expected<nlohmann::json, GmailError>> Mailbox::get(Segments segments,
                                                                               base::url::FormPairs query) const {
  auto address = url(segments, query);
  if (!address) co_return std::unexpected(std::move(address).error());
  co_return co_await send("GET", std::move(*address), std::nullopt);
}

boost::asio::awaitable<std::expected<nlohmann::json, GmailError>> Mailbox::post(Segments segments,
                                                                                nlohmann::json body) const {
  auto address = url(segments, {});
  if (!address) co_return std::unexpected(std::move(address).error());
  std::optional<std::string> text = base::json::dump(body);
  co_return co_await send("POST", std::move(*address), std::move(text));
}

boost::asio::awaitable<std::expected<nlohmann::json, GmailError>> Mailbox::send(std::string method, std::string url,
                                                                                std::optional<std::string> body) const {
  std::vector<base::http::HeaderField> headers{{"Authorization", "Bearer " + access_token_},
                                               {"Accept", "application/json"}};
  // Only a request with a body states its type; get passes none.
  if (body) headers.push_back({"Content-Type", "application/json"});
  auto answer = co_await http_.send(std::move(method), std::move(url), std::move(headers), std::move(body));
  if (!answer) co_return std::unexpected(GmailError::message("Gmail request: " + answer.error().message));
  const auto www_authenticate = visible_or_empty(answer->headers.get("www-authenticate"));
  const auto content_type = answer->headers.get("content-type");
  // Decoded before the status is looked at, because the scope test, the JSON result and the
  // failure detail all read this text.
  const auto text = base::text::decode_charset(answer->body, base::text::charset_of(content_type.value_or("")));
  const auto status = answer->status;
  if (status == 401) co_return std::unexpected(GmailError::unauthorized());
  // A 403 without a scope mark goes on to the general message at the end, with its status and
  // detail.
  if (status == 403 && insufficient_scope(www_authenticate, text)) {
    co_return std::unexpected(GmailError::message(std::string(kPermissionText)));
  }
  if (status >= 200 && status <= 299) {
    auto value = core::read::from_text<nlohmann::json>(text);
    // A success whose body is not JSON, such as an empty one, becomes null and not an error, so
    // callers must be ready for a null value.
    co_return value ? std::move(*value) : nlohmann::json(nullptr);
  }
  co_return std::unexpected(GmailError::message(fmt::format("Gmail {}: {}", status_text(status), failure_detail(text))));
}

}  // namespace relay::gmail
