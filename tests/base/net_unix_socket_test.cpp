/*
 * Connects to Unix sockets in a temporary folder and checks the errors and the peer's identity.
 * The connect helper turns the coroutine connect_unix into a blocking call by running the
 * io_context until it has finished; the tests then judge the descriptor or the error it gives.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <unistd.h>

#include "base/net/peer_credentials.hpp"
#include "base/net/unix_socket.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace base::net {
namespace {

namespace asio = boost::asio;

std::expected<base::fs::UniqueFd, std::error_code> connect(asio::io_context& io, const std::filesystem::path& path) {
  std::optional<std::expected<base::fs::UniqueFd, std::error_code>> result;
  asio::co_spawn(io, connect_unix(path), [&](std::exception_ptr, auto connected) { result = std::move(connected); });
  io.run();
  // run() leaves the context stopped once its work is done. Without a restart the next run() on
  // the same io would return at once and result would still be empty.
  io.restart();
  return std::move(*result);
}

TEST(UnixSocket, ConnectsToAListenerAndSeesItsPeer) {
  test_support::TempDir dir;
  asio::io_context io;
  asio::local::stream_protocol::acceptor acceptor(io, asio::local::stream_protocol::endpoint((dir / "s").native()));
  // No accept is needed, as the kernel completes the connection from the listen queue. Both ends
  // belong to this process, hence its own pid and uid below.
  auto connected = connect(io, dir / "s");
  ASSERT_TRUE(connected) << connected.error().message();
  const auto peer = peer_credentials(connected->get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_TRUE(peer_is_own_user(connected->get()));
}

TEST(UnixSocket, TellsNobodyListeningFromOtherFailures) {
  test_support::TempDir dir;
  asio::io_context io;
  {
    // A socket file that nobody accepts on any more.
    asio::local::stream_protocol::acceptor gone(io, asio::local::stream_protocol::endpoint((dir / "gone").native()));
  }
  struct Case {
    std::filesystem::path path;
    std::errc error;
    bool nobody;
  };
  const Case cases[] = {
      {dir / "missing", std::errc::no_such_file_or_directory, true},
      {dir / "gone", std::errc::connection_refused, true},
      {dir / std::string(kLongestSocketPath, 'x'), std::errc::filename_too_long, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto connected = connect(io, c.path);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), c.error);
    // A missing file or a refused connection means nobody listens; a path that is too long says
    // nothing about a listener.
    EXPECT_EQ(nothing_answers(connected.error()), c.nobody);
  }
}

TEST(PeerCredentials, AreUnknownForWhatIsNoSocket) {
  EXPECT_EQ(peer_credentials(-1), std::nullopt);
  EXPECT_FALSE(peer_is_own_user(-1));
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_FALSE(peer_is_own_user(pipe_ends[0]));
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace base::net
