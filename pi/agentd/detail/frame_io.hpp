#pragma once
// The daemon link's frames on its Unix socket: reading and writing whole frames, and the two halves of
// one connection.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/fs/unique_fd.hpp"
#include "base/net/unix_socket.hpp"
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

// One whole message off the read side, reading exactly the bytes it needs: for the handshake, which
// leaves what follows to the reader task.
boost::asio::awaitable<std::expected<nlohmann::json, FrameReadError>> read_frame(UnixSocket& socket);

// The reader task's side of the connection: each read takes in whatever has arrived, and the messages
// come out one at a time.
class FrameStream {
 public:
  explicit FrameStream(UnixSocket socket);
  boost::asio::awaitable<std::expected<nlohmann::json, FrameReadError>> next();

 private:
  UnixSocket socket_;
  FrameDecoder decoder_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;  // buffer_[begin_, end_) has arrived and is not decoded yet
  std::size_t end_ = 0;
};

// Writes what the socket takes at once, without waiting: the count of bytes of both parts, header first,
// that went.
std::expected<std::size_t, std::error_code> write_now(UnixSocket& socket, std::string_view header, std::string_view body);

// Writes every byte of both parts from `offset` on, header first.
boost::asio::awaitable<std::expected<void, std::error_code>> write_all(UnixSocket& socket, std::string_view header,
                                                                       std::string_view body, std::size_t offset = 0);

// Two descriptors of one connection, for the reader task and for the writers (which never block: see
// write_now).
std::pair<UnixSocket, std::unique_ptr<AgentdClient::WriteHalf>> split(base::fs::UniqueFd socket,
                                                                     const boost::asio::any_io_executor& executor);

}  // namespace detail
}  // namespace pi::agentd
