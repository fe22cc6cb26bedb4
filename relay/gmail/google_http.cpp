/*
 * Sends requests through one configured client, placing the product's User-Agent before the
 * caller's headers.
 */
#include "relay/gmail/google_http.hpp"

#include <utility>

#include "base/http/user_agent.hpp"

namespace relay::gmail {

GoogleHttp::GoogleHttp(Timings timings)
    : client_({.timeout = timings.request, .connect_timeout = timings.connect, .redirects = {}}) {}

// The arguments are taken by value so that the coroutine frame owns them while it is suspended.
// The object itself must outlive the awaitable, since client_ is used from inside it.
boost::asio::awaitable<std::expected<base::http::ClientResponse, base::http::ClientError>> GoogleHttp::send(
    std::string method, std::string url, std::vector<base::http::HeaderField> headers,
    std::optional<std::string> body) const {
  std::vector<base::http::HeaderField> sent{base::http::user_agent_header()};
  for (auto& header : headers) sent.push_back(std::move(header));
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  base::http::ClientRequest request{.url = std::move(url), .headers = std::move(sent)};
  co_return co_await client_.send(std::move(method), std::move(request), std::move(body));
}

}  // namespace relay::gmail
