#pragma once
// The Gmail connector: the user's mail through Google's OAuth endpoints and the Gmail API, with its
// tokens kept in the secret store.
#include <string>

#include "store/secret_store.hpp"

namespace relay::gmail {

// Each address is a setting; the defaults are Google's.
struct Endpoints {
  std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token = "https://oauth2.googleapis.com/token";
  std::string api_base = "https://gmail.googleapis.com/gmail/v1";
  bool operator==(const Endpoints&) const = default;
};

class GmailService {
 public:
  // `secrets` may be absent (a service started without a secret store). Cannot fail.
  GmailService(store::SharedSecretStore secrets, Endpoints endpoints);

  const Endpoints& endpoints() const { return endpoints_; }
  const store::SharedSecretStore& secrets() const { return secrets_; }

 private:
  store::SharedSecretStore secrets_;
  Endpoints endpoints_;
};

}  // namespace relay::gmail
