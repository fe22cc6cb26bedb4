#pragma once
// A DevTools connection to the browser through its keeper's socket (run.hpp), for the relay's own
// client and for each agent's socket. The socket sits in the owner-only browser folder; its peer is
// checked as well, so that only a keeper running as this user is ever spoken to.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "relay/browser/message_stream.hpp"

namespace relay::browser::keeper {

// The connection, its reads and writes on `executor`; or why there is none: "the browser did not
// answer" after `limit`, else "the browser refused the connection: <reason>".
boost::asio::awaitable<std::expected<MessageStream, std::string>> connect(boost::asio::any_io_executor executor,
                                                                          std::filesystem::path socket,
                                                                          std::chrono::milliseconds limit,
                                                                          std::size_t message_limit);

}  // namespace relay::browser::keeper
