#pragma once
// The socket code of the daemon link; the only place that sees Asio's socket types.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/process/unique_fd.hpp"
#include "pi/agentd/client.hpp"

namespace pi::agentd {

using UnixSocket = boost::asio::local::stream_protocol::socket;

struct AgentdClient::WriteHalf {
  explicit WriteHalf(UnixSocket socket) : socket(std::move(socket)) {}
  ~WriteHalf();  // shuts the sending direction down, so the daemon reads the end of the stream
  UnixSocket socket;
};

namespace client {

struct FrameIoError {
  enum class Kind { early_eof, invalid_data, system };
  Kind kind;
  std::string message;
};

// One whole message off the read side, reading exactly the bytes it needs.
boost::asio::awaitable<std::expected<nlohmann::json, FrameIoError>> read_frame(UnixSocket& socket);

// Writes every byte of both parts, header first.
boost::asio::awaitable<std::error_code> write_all(UnixSocket& socket, std::string_view header, std::string_view body);

// Two descriptors of one connection, for the reader task and for the writers.
std::pair<UnixSocket, std::unique_ptr<AgentdClient::WriteHalf>> split(base::process::UniqueFd socket,
                                                                     const boost::asio::any_io_executor& executor);

// Connects to a Unix socket; a path over 103 bytes fails with "File name too long".
boost::asio::awaitable<std::expected<base::process::UniqueFd, std::error_code>> connect_unix(
    const std::filesystem::path& path);

// Nothing listens there: the socket file is missing or refuses the connection.
bool nothing_answers(const std::error_code& error);

struct PeerCredentials {
  pid_t pid;
  uid_t uid;
};
std::optional<PeerCredentials> peer_credentials(int socket);

}  // namespace client
}  // namespace pi::agentd
