/*
 * Fills two JSON documents from the loopback base and the issuer, with members kept in the order
 * they are assigned.
 */
#include "relay/gmail/oauth/metadata.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "relay/gmail/google.hpp"

namespace relay::gmail::oauth {

nlohmann::ordered_json protected_resource(std::string_view loopback_base, std::string_view issuer) {
  nlohmann::ordered_json scopes = nlohmann::ordered_json::array();
  for (const auto scope : kScopes) scopes.push_back(scope);
  nlohmann::ordered_json document;
  // Braces make a JSON array even around a single value, here and in the lists below.
  document["authorization_servers"] = {issuer};
  document["bearer_methods_supported"] = {"header"};
  // The base is joined as it stands, so it must not end in "/".
  document["resource"] = std::string(loopback_base) + "/gmail/mcp";
  document["scopes_supported"] = std::move(scopes);
  return document;
}

nlohmann::ordered_json metadata(std::string_view loopback_base, std::string_view issuer) {
  const std::string base(loopback_base);
  nlohmann::ordered_json document;
  document["authorization_endpoint"] = base + "/gmail/oauth/authorize";
  // A client that reads this compares the "iss" of the sign-in answer with "issuer" below, so that
  // member holds the given issuer and not the loopback base.
  document["authorization_response_iss_parameter_supported"] = true;
  document["code_challenge_methods_supported"] = {"S256"};
  document["grant_types_supported"] = {"authorization_code", "refresh_token"};
  document["issuer"] = issuer;
  document["response_types_supported"] = {"code"};
  document["token_endpoint"] = base + "/gmail/oauth/token";
  // Clients send no secret; the token proxy adds the saved one.
  document["token_endpoint_auth_methods_supported"] = {"none"};
  return document;
}

}  // namespace relay::gmail::oauth
