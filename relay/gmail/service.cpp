#include "relay/gmail/service.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace relay::gmail {

namespace {

constexpr std::string_view kClientIdSuffix = ".apps.googleusercontent.com";

std::optional<OAuthClient> parse_client(const std::string& text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto id = value.find("clientId");
  const auto secret = value.find("clientSecret");
  if (id == value.end() || !id->is_string() || secret == value.end() || !secret->is_string()) return std::nullopt;
  return OAuthClient{id->get<std::string>(), secret->get<std::string>()};
}

}  // namespace

GmailService::GmailService(store::SharedSecretStore secrets, Endpoints endpoints)
    : secrets_(std::move(secrets)), endpoints_(std::move(endpoints)) {}

std::optional<OAuthClient> GmailService::client() {
  const std::lock_guard lock(saved_->mutex);
  if (saved_->client || !secrets_) return saved_->client;
  const auto item = secrets_->get(kClientItem);
  if (!item) {
    base::log::get("gmail")->warn("the Google OAuth client cannot be read: {}", item.error().message());
    return std::nullopt;
  }
  if (!*item) return std::nullopt;
  saved_->client = parse_client(**item);
  if (!saved_->client) base::log::get("gmail")->warn("the saved Google OAuth client is not readable");
  return saved_->client;
}

std::expected<void, ApiError> GmailService::set_client(std::string_view client_id, std::string_view client_secret) {
  OAuthClient client{std::string(base::text::trim_white_space(client_id)),
                     std::string(base::text::trim_white_space(client_secret))};
  if (client.client_id.empty()) return std::unexpected(ApiError::bad_request("Enter the Google OAuth client ID"));
  if (!client.client_id.ends_with(kClientIdSuffix)) {
    return std::unexpected(ApiError::bad_request("A Google OAuth client ID ends with " + std::string(kClientIdSuffix)));
  }
  if (base::text::contains_white_space(client.client_id)) {
    return std::unexpected(ApiError::bad_request("A Google OAuth client ID has no spaces"));
  }
  if (client.client_secret.empty()) {
    return std::unexpected(ApiError::bad_request("Enter the Google OAuth client secret"));
  }
  if (!secrets_) return std::unexpected(ApiError{500, "the secret store is not available"});
  const nlohmann::json item{{"clientId", client.client_id}, {"clientSecret", client.client_secret}};
  const std::lock_guard lock(saved_->mutex);
  if (auto saved = secrets_->set(kClientItem, item.dump()); !saved) {
    return std::unexpected(ApiError{500, saved.error().message()});
  }
  saved_->client = std::move(client);
  return {};
}

}  // namespace relay::gmail
