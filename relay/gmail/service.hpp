#pragma once
// The Gmail connector's state inside the relay: the user's own Google OAuth client (kept in the secret
// store and cached once read), the addresses of Google it talks to, and the one HTTP client that
// carries every request it sends there.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "relay/error.hpp"
#include "relay/gmail/google_http.hpp"
#include "relay/gmail/settings.hpp"
#include "store/secret_store.hpp"

namespace relay::gmail {

// The user's Google OAuth client, both texts trimmed and not empty. The secret is never logged and
// never answered to a client.
struct OAuthClient {
  std::string client_id;
  std::string client_secret;
  bool operator==(const OAuthClient&) const = default;
};

// The answer of every settings operation: never the secret.
struct GmailClientStatus {
  bool configured = false;
  std::string client_id;
  bool operator==(const GmailClientStatus&) const = default;

  // {"configured", "clientId"}, in this order.
  nlohmann::ordered_json to_json() const;
};

// The secret store item that holds the client, as {"clientId","clientSecret"}.
inline constexpr std::string_view kClientItem = "gmail-oauth-client";

class GmailService {
 public:
  // `secrets` may be absent (a relay started without a secret store). Cannot fail.
  GmailService(store::SharedSecretStore secrets, Endpoints endpoints, Timings timings = {});

  const Endpoints& endpoints() const { return endpoints_; }
  const GoogleHttp& http() const { return http_; }

  // The saved client, read from the secret store on first use and then kept; none without a store,
  // with none saved, with an unreadable item, or while the store cannot be read (the next call tries
  // again). Concurrent first callers wait for the one read. Blocks on the secret store.
  std::optional<OAuthClient> client();
  // Trims both texts and checks them in the order the user fixes them; the cache changes only once
  // the store has taken the client. Blocks on the secret store.
  std::expected<GmailClientStatus, ApiError> set_client(std::string_view client_id, std::string_view client_secret);
  std::expected<GmailClientStatus, ApiError> clear_client();

 private:
  struct Cache;

  store::SharedSecretStore secrets_;
  Endpoints endpoints_;
  GoogleHttp http_;
  std::shared_ptr<Cache> cache_;
};

}  // namespace relay::gmail
