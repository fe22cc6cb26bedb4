#pragma once
// One request of the command-line client to the coding API: the answer's JSON value when the service
// answered 2xx, else a text saying why not ("403 Forbidden: {...}" for a refusal).
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/http/client.hpp"

namespace app::code_cli {

inline constexpr const char* kOnlyCodeRoutes = "code-client only supports /v1/code routes";
inline constexpr const char* kInvalidMethod = "invalid HTTP method";

// What one request sends: the method as given, a path under /v1/code/ and the JSON body, if any.
struct ApiCall {
  std::string method;
  std::string path;
  std::optional<nlohmann::json> body;
};

// The token, when given, goes as a bearer credential; the body, when given, as JSON.
boost::asio::awaitable<std::expected<nlohmann::json, std::string>> request(const base::http::Client& client,
                                                                           std::optional<std::string> token,
                                                                           std::string method, std::string path,
                                                                           std::optional<nlohmann::json> body);

inline boost::asio::awaitable<std::expected<nlohmann::json, std::string>> request(const base::http::Client& client,
                                                                                  std::optional<std::string> token,
                                                                                  ApiCall call) {
  return request(client, std::move(token), std::move(call.method), std::move(call.path), std::move(call.body));
}

}  // namespace app::code_cli
