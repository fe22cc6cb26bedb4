// The client's way over a Unix socket against a raw server that writes exactly the bytes each case
// gives: where Beast's framing, rather than the scripted service's, decides the outcome.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using base::http::Client;
using base::http::ClientErrorKind;
using base::fs::UniqueFd;

// Takes one connection, keeps the request's head, writes `reply`, then closes at once or, held, once
// the client has closed its end.
class RawServer {
 public:
  // Binds and listens before the thread starts, so a client created after the constructor returns
  // can connect at once, even if accept4 has not been reached yet.
  RawServer(const std::filesystem::path& path, std::string reply, bool hold) {
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds into a zeroed address, so the path stays
    // terminated; a longer one would be cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_.get(), 1) != 0)
      throw std::runtime_error("raw server: cannot listen");
    thread_ = std::thread([this, reply = std::move(reply), hold] {
      UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      char piece[4096];
      // The head may come in several pieces, so this reads up to the blank line that ends it. The
      // last piece can bring part of the body along.
      while (head_.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::read(peer.get(), piece, sizeof piece);
        if (got <= 0) return;
        head_.append(piece, static_cast<std::size_t>(got));
      }
      if (::write(peer.get(), reply.data(), reply.size()) < 0) return;
      // read returns 0 once the client closes its end, which is what ends a held connection.
      if (hold)
        while (::read(peer.get(), piece, sizeof piece) > 0) {
        }
    });
  }
  // A client has to connect before the server goes out of scope: until then the thread waits in
  // accept4, and this join with it.
  ~RawServer() { thread_.join(); }

  // The request's head as it came; read once the exchange is over.
  const std::string& head() const { return head_; }

 private:
  // The thread uses listener_ and head_ through this, so they must outlive it; the destructor
  // joins before members are destroyed.
  UniqueFd listener_;
  std::string head_;
  std::thread thread_;
};

TEST(HttpClientSocket, FramingDecidesTheOutcome) {
  struct Case {
    const char* name;
    std::string reply;
    bool hold;  // the server keeps the connection open after its reply
    std::chrono::milliseconds timeout;
    std::size_t body_limit;
    bool head_only;
    std::optional<ClientErrorKind> error;  // none: answered
    std::string body;
  };
  // Promises 100 bytes, and the cases send 10, 4 or none of them, so this body is never complete.
  const std::string head_of_100 = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  // Two chunks of 5 bytes with no total announced: a limit of 8 is passed only in the second
  // chunk, a limit of 10 is met exactly.
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n5\r\nfghij\r\n0\r\n\r\n";
  // Far longer than a case should take, so that only the case with 300 ms ends by its time limit.
  const auto a_minute = std::chrono::milliseconds(1min);
  // With a declared length of 100, a limit of 99 and a held connection, no body byte ever comes:
  // the client has to refuse on the head alone.
  const Case cases[] = {
      {"closed inside the body", head_of_100 + "only ten..", false, a_minute, 1000, false, ClientErrorKind::transport, ""},
      {"closed before any head", "", false, a_minute, 1000, false, ClientErrorKind::transport, ""},
      {"a body that stalls", head_of_100 + "some", true, 300ms, 1000, false, ClientErrorKind::timed_out, ""},
      {"head only, the body stalls", head_of_100 + "some", true, a_minute, 1000, true, std::nullopt, ""},
      {"a declared length over the limit", head_of_100, true, a_minute, 99, false, ClientErrorKind::body_too_large, ""},
      {"chunks over the limit", chunked, false, a_minute, 8, false, ClientErrorKind::body_too_large, ""},
      {"chunks within the limit", chunked, false, a_minute, 10, false, std::nullopt, "abcdefghij"},
      {"a body to the end of the connection", "HTTP/1.1 200 OK\r\n\r\nall of it", false, a_minute, 1000, false, std::nullopt, "all of it"},
  };
  base::async::Runtime runtime{1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir folder;
    base::http::ClientOptions options;
    options.timeout = c.timeout;
    options.body_limit = c.body_limit;
    options.head_only = c.head_only;
    options.unix_socket = folder / "raw.sock";
    // Kept outside the block so that it can be checked after client and server are gone.
    std::optional<std::expected<base::http::ClientResponse, base::http::ClientError>> answer;
    {
      // Declared before the client and so destroyed after it: whatever connection the client still
      // has is closed first, which lets a held server finish and its thread be joined.
      RawServer server(*options.unix_socket, c.reply, c.hold);
      const Client client(options);
      answer = base::async::block_on(runtime.executor(), client.get({"http://localhost/x", {}}));
    }
    if (c.error) {
      ASSERT_FALSE(answer->has_value());
      EXPECT_EQ((*answer).error().kind, *c.error) << (*answer).error().message;
    } else {
      ASSERT_TRUE(answer->has_value()) << (*answer).error().message;
      EXPECT_EQ((*answer)->status, 200);
      EXPECT_EQ((*answer)->body, c.body);
    }
  }
}

TEST(HttpClientSocket, SendsTheHostTheCallersHeadersInOrderAndTheLength) {
  test_support::TempDir folder;
  base::async::Runtime runtime{1};
  const auto path = folder / "raw.sock";
  std::string head;
  {
    RawServer server(path, "HTTP/1.1 204 No Content\r\n\r\n", false);
    base::http::ClientOptions options;
    options.unix_socket = path;
    const Client client(options);
    // The query belongs to the request line, the fragment "#f" does not. Names keep the caller's
    // order and letter case, the empty value is still sent, and the two bytes of "{}" give the
    // length.
    const auto answer = base::async::block_on(
        runtime.executor(), client.send("PUT", {"http://localhost/v1/code/x?a=1#f", {{"b-second", "2"}, {"A-First", ""}, {"authorization", "Bearer t"}}},
                                         "{}"));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->status, 204);
    // The server replies only after it has the whole head, so once the answer is here head_ no
    // longer changes. It is copied because the server ends with this block.
    head = server.head();
  }
  // Cut behind the blank line, since the body may have been read along with the head.
  EXPECT_EQ(head.substr(0, head.find("\r\n\r\n") + 4),
            "PUT /v1/code/x?a=1 HTTP/1.1\r\nHost: localhost\r\nb-second: 2\r\nA-First: \r\nauthorization: Bearer t\r\n"
            "Content-Length: 2\r\n\r\n");
}

}  // namespace
