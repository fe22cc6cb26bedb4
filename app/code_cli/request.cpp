#include "app/code_cli/request.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/http/reason_phrase.hpp"
#include "base/json/write.hpp"
#include "core/read.hpp"

namespace app::code_cli {
namespace {

constexpr std::string_view kCodePrefix = "/v1/code/";
// The host means nothing: every request goes over the socket the client was built for.
constexpr std::string_view kOrigin = "http://localhost";

// A method is a token: visible ASCII without separators.
bool method_token(std::string_view method) {
  constexpr std::string_view symbols = "!#$%&'*+-.^_`|~";
  return !method.empty() && std::ranges::all_of(method, [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           symbols.find(c) != std::string_view::npos;
  });
}

// The HTTP client resolves "." and ".." segments before it sends, so a path holding one may end up
// outside the coding routes whatever it begins with.
bool has_dot_segment(std::string_view path) {
  const auto end = path.find_first_of("?#");
  const auto segments = path.substr(0, end);
  std::size_t start = 0;
  while (start <= segments.size()) {
    const auto slash = segments.find('/', start);
    const auto segment = segments.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
  return false;
}

}  // namespace

boost::asio::awaitable<std::expected<nlohmann::json, std::string>> request(const base::http::Client& client,
                                                                           std::optional<std::string> token,
                                                                           std::string method, std::string path,
                                                                           std::optional<nlohmann::json> body) {
  if (!path.starts_with(kCodePrefix) || has_dot_segment(path)) co_return std::unexpected(std::string(kOnlyCodeRoutes));
  if (!method_token(method)) co_return std::unexpected(std::string(kInvalidMethod));

  std::vector<base::http::HeaderField> headers;
  if (token) headers.push_back({"authorization", "Bearer " + *token});
  std::optional<std::string> content;
  if (body) {
    headers.push_back({"content-type", "application/json"});
    content = base::json::dump(*body);
  }
  base::http::ClientRequest outgoing{.url = std::string(kOrigin) + path, .headers = std::move(headers)};
  auto answer = co_await client.send(std::move(method), std::move(outgoing), std::move(content));
  if (!answer) co_return std::unexpected(std::move(answer.error().message));

  auto value = core::read::from_text<nlohmann::json>(answer->body);
  const bool success = answer->status >= 200 && answer->status <= 299;
  if (success) {
    if (!value) co_return std::unexpected("error decoding response body: " + value.error().message);
    co_return std::move(*value);
  }
  // A refusal whose body is not JSON still says what the service answered.
  const auto shown = value ? base::json::dump(*value) : answer->body;
  co_return std::unexpected(base::http::status_text(answer->status) + ": " + shown);
}

}  // namespace app::code_cli
