#pragma once
// The Gmail connector: the user's mail through Google's OAuth endpoints and the Gmail API, with its
// tokens kept in the secret store.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "relay/error.hpp"
#include "store/secret_store.hpp"

namespace relay::gmail {

// Each address is a setting; the defaults are Google's.
struct Endpoints {
  std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token = "https://oauth2.googleapis.com/token";
  std::string api_base = "https://gmail.googleapis.com/gmail/v1";
  bool operator==(const Endpoints&) const = default;
};

// The user's own Google OAuth client. The secret is never logged or answered to a client.
struct OAuthClient {
  std::string client_id;
  std::string client_secret;
  bool operator==(const OAuthClient&) const = default;
};

// The secret store item that holds the client as {"clientId", "clientSecret"}.
inline constexpr const char* kClientItem = "gmail-oauth-client";

class GmailService {
 public:
  // `secrets` may be absent (a service started without a secret store). Cannot fail.
  GmailService(store::SharedSecretStore secrets, Endpoints endpoints);

  const Endpoints& endpoints() const { return endpoints_; }
  const store::SharedSecretStore& secrets() const { return secrets_; }

  // The saved client, read from the secret store once and then kept; nothing when none is saved or
  // the store cannot be read. Blocks on the secret store.
  std::optional<OAuthClient> client();
  // Both texts are trimmed; a client ID that cannot be Google's, or a blank secret, is refused with
  // the text the user sees. Blocks on the secret store.
  std::expected<void, ApiError> set_client(std::string_view client_id, std::string_view client_secret);

 private:
  struct Saved {
    std::mutex mutex;
    std::optional<OAuthClient> client;
  };

  store::SharedSecretStore secrets_;
  Endpoints endpoints_;
  std::shared_ptr<Saved> saved_ = std::make_shared<Saved>();
};

}  // namespace relay::gmail
