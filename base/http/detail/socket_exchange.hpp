#pragma once
// The client's exchanges with a server on a Unix socket, in plain HTTP on Beast: a process that talks
// only to the services of this machine loads no HTTP library and starts no blocking thread for them.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/client.hpp"

namespace base::http::detail {

// Whether the exchange goes this way: a Unix socket, and a plain http URL.
bool on_unix_socket(const ClientOptions& options, std::string_view url);

// The same contract as the library's way: the caller's headers in order after Host (and the body's
// Content-Length), one deadline for the exchange and its redirects, the connect time limit, the body
// limit, head_only; cancelling the awaiting coroutine ends it with a cancelled error.
boost::asio::awaitable<std::expected<ClientResponse, ClientError>> exchange_on_socket(
    ClientOptions options, std::string method, ClientRequest request, std::optional<std::string> body,
    std::chrono::steady_clock::time_point deadline);

}  // namespace base::http::detail
