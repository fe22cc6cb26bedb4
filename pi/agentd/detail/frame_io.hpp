#pragma once
// The daemon link's frames on its Unix socket: reading and writing whole frames, and the two halves of
// one connection.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/net/unix_socket.hpp"
#include "base/process/unique_fd.hpp"
#include "pi/agentd/client.hpp"
#include "pi/agentd/frame.hpp"

namespace pi::agentd {

using base::net::UnixSocket;

struct AgentdClient::WriteHalf {
  explicit WriteHalf(UnixSocket socket) : socket(std::move(socket)) {}
  ~WriteHalf();  // shuts the sending direction down, so the daemon reads the end of the stream
  UnixSocket socket;
};

namespace detail {

// One whole message off the read side, reading exactly the bytes it needs.
boost::asio::awaitable<std::expected<nlohmann::json, FrameReadError>> read_frame(UnixSocket& socket);

// Writes every byte of both parts, header first.
boost::asio::awaitable<std::error_code> write_all(UnixSocket& socket, std::string_view header, std::string_view body);

// Two descriptors of one connection, for the reader task and for the writers.
std::pair<UnixSocket, std::unique_ptr<AgentdClient::WriteHalf>> split(base::process::UniqueFd socket,
                                                                     const boost::asio::any_io_executor& executor);

}  // namespace detail
}  // namespace pi::agentd
