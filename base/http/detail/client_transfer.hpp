#pragma once
// The library's side of the client: one exchange with its redirects over libcurl, driven by the
// runtime (curl_multi.hpp), within a deadline that the caller's request set.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "base/http/client.hpp"

namespace base::http::detail {

// Cancelling the awaiting coroutine ends the exchange with a cancelled error.
boost::asio::awaitable<std::expected<ClientResponse, ClientError>> exchange_on_curl(ClientOptions options, std::string method,
                                                                                  ClientRequest request,
                                                                                  std::optional<std::string> body,
                                                                                  std::chrono::steady_clock::time_point deadline);

}  // namespace base::http::detail
