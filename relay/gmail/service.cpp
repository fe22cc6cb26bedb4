/*
 * Keeps one Google OAuth client in the secret store as JSON text and mirrors it in a locked cache.
 * Saving and clearing change the store first and the cache second, so a failed write or removal
 * leaves the cache as it was. Reading goes to the store only until an answer has been cached. A
 * store failure is an error with status 500 when saving or clearing, but looks like no client when
 * reading.
 */
#include "relay/gmail/service.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/object_writer.hpp"
#include "base/sync/locked.hpp"
#include "base/text/white_space.hpp"
#include "base/try.hpp"
#include "core/read.hpp"
#include "relay/gmail/google.hpp"

namespace relay::gmail {

namespace {

// The stored form; other members are skipped.
struct StoredClient {
  std::string clientId;
  std::string clientSecret;
};

}  // namespace
}  // namespace relay::gmail

// The specialization belongs to core::read and must come before read_stored uses it, which is why
// relay::gmail is closed above and reopened below.
template <>
struct core::read::RecordTraits<relay::gmail::StoredClient> {
  static constexpr std::string_view name = "OAuthClient";
  static constexpr auto members = std::tuple{required("clientId", &relay::gmail::StoredClient::clientId),
                                             required("clientSecret", &relay::gmail::StoredClient::clientSecret)};
};

namespace relay::gmail {

namespace {

// Text that fails to parse, lacks a member or holds an empty one counts as no client, so
// OAuthClient's promise of two non-empty texts also holds for what comes out of the store.
std::optional<OAuthClient> read_stored(std::string_view text) {
  auto stored = core::read::from_text<StoredClient>(text);
  if (!stored || stored->clientId.empty() || stored->clientSecret.empty()) return std::nullopt;
  return OAuthClient{std::move(stored->clientId), std::move(stored->clientSecret)};
}

// The member names must stay those in RecordTraits, or read_stored finds no client in what was
// saved.
std::string stored_form(const OAuthClient& client) {
  base::json::ObjectWriter out;
  out.string("clientId", client.client_id);
  out.string("clientSecret", client.client_secret);
  return std::move(out).finish();
}

std::expected<void, ApiError> check_client(const OAuthClient& client) {
  const auto& id = client.client_id;
  if (id.empty()) return std::unexpected(ApiError::bad_request("Enter the Google OAuth client ID"));
  // The size test refuses the bare suffix, which ends_with alone would accept.
  if (id.size() <= kClientIdSuffix.size() || !id.ends_with(kClientIdSuffix)) {
    return std::unexpected(ApiError::bad_request("A Google OAuth client ID ends with " + std::string(kClientIdSuffix)));
  }
  if (base::text::contains_white_space(id)) {
    return std::unexpected(ApiError::bad_request("A Google OAuth client ID has no spaces"));
  }
  if (client.client_secret.empty()) return std::unexpected(ApiError::bad_request("Enter the Google OAuth client secret"));
  return {};
}

}  // namespace

nlohmann::ordered_json GmailClientStatus::to_json() const {
  nlohmann::ordered_json value;
  value["configured"] = configured;
  value["clientId"] = client_id;
  return value;
}

// Not read yet (nothing in `read`), none saved, or the saved client.
struct GmailService::Cache {
  struct Value {
    bool read = false;
    std::optional<OAuthClient> client;
  };
  base::sync::Locked<Value> value{"gmail client"};
};

GmailService::GmailService(store::SharedSecretStore secrets, Endpoints endpoints, Timings timings)
    : secrets_(std::move(secrets)),
      endpoints_(std::move(endpoints)),
      http_(timings),
      cache_(std::make_shared<Cache>()) {}

std::optional<OAuthClient> GmailService::client() {
  if (!secrets_) return std::nullopt;
  auto cache = cache_->value.lock();
  if (cache->read) return cache->client;
  const auto item = secrets_->get(kClientItem);
  // Leaves read false, so a store failure is not remembered as "none saved"; an absent or
  // unreadable item is remembered.
  if (!item) return std::nullopt;
  cache->read = true;
  cache->client = *item ? read_stored(**item) : std::nullopt;
  return cache->client;
}

std::expected<GmailClientStatus, ApiError> GmailService::set_client(std::string_view client_id,
                                                                    std::string_view client_secret) {
  OAuthClient client{std::string(base::text::trim_white_space(client_id)),
                     std::string(base::text::trim_white_space(client_secret))};
  // Runs before the store test, so a malformed client gets its own message even on a relay without
  // a store.
  TRY(check_client(client));
  if (!secrets_) return std::unexpected(ApiError{503, "this relay has no secret store to keep a Google client in"});
  if (auto saved = secrets_->set(kClientItem, stored_form(client)); !saved) {
    return std::unexpected(ApiError{500, saved.error().message()});
  }
  GmailClientStatus status{true, client.client_id};
  // Locked after the store write: a first client() call that read the older item holds this lock
  // until it has cached it, and that value is then overwritten here.
  auto cache = cache_->value.lock();
  cache->read = true;
  cache->client = std::move(client);
  return status;
}

std::expected<GmailClientStatus, ApiError> GmailService::clear_client() {
  if (secrets_) {
    if (auto removed = secrets_->remove(kClientItem); !removed) {
      return std::unexpected(ApiError{500, removed.error().message()});
    }
  }
  auto cache = cache_->value.lock();
  // Marks the absence as known, so client() answers none without asking the store again.
  cache->read = true;
  cache->client.reset();
  return GmailClientStatus{};
}

}  // namespace relay::gmail
