#pragma once
// The two OAuth metadata documents that send an MCP client through the relay's sign-in front: the
// protected-resource metadata of the MCP endpoint and the authorization-server metadata of the front.
// Every address in them is on the relay's loopback base; the issuer is Google's.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace relay::gmail::oauth {

// {"authorization_servers", "bearer_methods_supported", "resource", "scopes_supported"}
nlohmann::ordered_json protected_resource(std::string_view loopback_base, std::string_view issuer);
// {"authorization_endpoint", …, "token_endpoint_auth_methods_supported"}: a public client with PKCE.
nlohmann::ordered_json metadata(std::string_view loopback_base, std::string_view issuer);

}  // namespace relay::gmail::oauth
