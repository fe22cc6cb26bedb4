#pragma once
// Unix stream sockets: connecting to one by its path, and telling "nobody listens" from other failures.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <expected>
#include <filesystem>
#include <system_error>

#include "base/fs/unique_fd.hpp"

namespace base::net {

using UnixSocket = boost::asio::local::stream_protocol::socket;

// The longest socket path every supported system accepts.
inline constexpr std::size_t kLongestSocketPath = 103;

// Connects on the calling coroutine's executor; a path over kLongestSocketPath bytes fails with
// "File name too long".
boost::asio::awaitable<std::expected<base::fs::UniqueFd, std::error_code>> connect_unix(
    const std::filesystem::path& path);

// Nothing listens there: the socket file is missing or refuses the connection.
bool nothing_answers(const std::error_code& error);

}  // namespace base::net
