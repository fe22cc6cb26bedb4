// The server's read after a readiness takes what the socket holds and never waits: a readiness whose
// bytes an earlier read took must not hold a runtime thread until the peer writes again.
#include "base/http/detail/read_waiting.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace asio = boost::asio;
using base::http::detail::read_waiting;
using base::http::detail::Socket;

TEST(ReadWaiting, TakesWhatIsThereAndNeverWaitsForMore) {
  asio::io_context io;
  asio::local::stream_protocol::socket ours(io), peer(io);
  asio::local::connect_pair(ours, peer);
  Socket socket(io, asio::generic::stream_protocol(AF_UNIX, 0), ours.release());
  std::array<char, 16> into{};
  boost::system::error_code ec;

  EXPECT_EQ(read_waiting(socket, asio::buffer(into), ec), std::nullopt) << "an empty socket is no wait";
  EXPECT_FALSE(ec);

  asio::write(peer, asio::buffer(std::string_view("GET")));
  EXPECT_EQ(read_waiting(socket, asio::buffer(into), ec), 3u);
  EXPECT_EQ(std::string_view(into.data(), 3), "GET");
  EXPECT_EQ(read_waiting(socket, asio::buffer(into), ec), std::nullopt) << "once taken, the bytes are gone";

  peer.close();
  EXPECT_EQ(read_waiting(socket, asio::buffer(into), ec), 0u) << "the peer's end reads as nothing";
  EXPECT_FALSE(ec);
}
