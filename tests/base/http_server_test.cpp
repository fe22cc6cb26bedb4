// The server core over real TCP connections on 127.0.0.1.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>

#include "base/async/watch.hpp"
#include "base/http/server.hpp"
#include "base/log.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/http/fake_service.hpp"

namespace asio = boost::asio;
using namespace base::http;
using test_support::http::Connection;
using test_support::http::FakeService;
using test_support::http::fetch;

namespace {

// Serves both as the router's body limit and as the measure for the bodies sent below, so the edge
// cases move along with it.
constexpr std::size_t kLimit = 1024;

Router table() {
  Router router;
  EXPECT_TRUE(router.add(Method::get, "/exact", [](Request&) -> asio::awaitable<Response> {
    auto response = text_response(200, "exact");
    // Lets the HEAD test see that a handler's own headers survive when the body is left out.
    response.headers.add("x-kind", "fixed");
    co_return response;
  }));
  EXPECT_TRUE(router.add(Method::post, "/body", [](Request& request) -> asio::awaitable<Response> {
    co_return text_response(200, std::to_string(request.body.size()));
  }));
  EXPECT_TRUE(router.add(Method::get, "/peer", [](Request& request) -> asio::awaitable<Response> {
    // Gives a null pointer when the peer is of another kind, so the answer is then "none".
    const auto* tcp = std::get_if<TcpPeer>(&request.peer);
    co_return text_response(200, tcp ? tcp->address + " " + std::to_string(tcp->port) : "none");
  }));
  EXPECT_TRUE(router.add(Method::get, "/split", [](Request&) -> asio::awaitable<Response> {
    auto response = text_response(200, "x");
    // Written out as it stands, this value would end its own line and start a set-cookie field.
    response.headers.add("x-bad", "a\r\nset-cookie: stolen=1");
    co_return response;
  }));
  // Reads its own body: answers the sizes of the pieces it got, beyond the router's limit.
  EXPECT_TRUE(router.add_reading_body(Method::post, "/pieces", [](Request&, BodyReader& body) -> asio::awaitable<Response> {
    std::string sizes;
    std::size_t total = 0;
    for (;;) {
      // Pieces of up to 4096 bytes, four times the router's limit, which does not bind a route
      // that reads its own body.
      auto piece = co_await body.read_piece(4096);
      if (!piece) co_return text_response(400, "unreadable");
      if (piece->empty()) break;
      total += piece->size();
      // Holds the running total, not a list. It stays an empty string if no piece arrives, so an
      // empty body is answered with "" and not "0".
      sizes = std::to_string(total);
    }
    co_return text_response(200, sizes);
  }));
  // Waits for the body only until a short deadline, then answers all the same.
  EXPECT_TRUE(router.add_reading_body(Method::post, "/until", [](Request&, BodyReader& body) -> asio::awaitable<Response> {
    // Fixed once before the loop, so the 200 ms cover the whole body. A deadline set anew for each
    // piece would let a slow sender stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    std::size_t total = 0;
    for (;;) {
      auto piece = co_await body.read_piece(4096, deadline);
      // The deadline arrives as an error, told apart from a broken body by its value, and the
      // bytes already counted are kept for the answer.
      if (!piece) co_return text_response(200, piece.error() == BodyError::deadline_passed ? "deadline " + std::to_string(total) : "failed");
      if (piece->empty()) co_return text_response(200, "ended " + std::to_string(total));
      total += piece->size();
    }
  }));
  router.set_body_limit(kLimit);
  return router;
}

// A complete request placed behind a body whose end is unknown. If the server read on, it would
// answer this one too, and the test would see a second status line.
const std::string kSecond = "GET /exact HTTP/1.1\r\nhost: x\r\n\r\n";

// A request head of exactly `size` bytes, its padding spread over `fields` header fields.
std::string head_of(std::size_t size, std::size_t fields) {
  // Asks for the close so that a test can read the reply to its end without waiting for the idle
  // limit.
  std::string head = "GET /exact HTTP/1.1\r\nconnection: close\r\n";
  // The 2 is the blank line that ends the head, and the sample field measures what each field
  // costs without its padding. For 16384 bytes in 40 fields that is 40 + 2 + 40 * 12 = 522, which
  // leaves 15862 for padding. The size must not be below this overhead, or the unsigned
  // subtraction on the next line wraps round.
  const std::size_t overhead = head.size() + 2 + fields * std::string("x-pad-00: \r\n").size();
  const std::size_t padding = size - overhead;
  for (std::size_t i = 0; i < fields; ++i) {
    // Counting from 10 gives distinct two-digit names for up to 90 fields. Every name must have
    // the length of the sample above, or the total would be off.
    const auto name = std::to_string(10 + i).substr(0, 2);
    // The remainder goes out one byte at a time to the first fields: 15862 over 40 gives 396 each,
    // and the first 22 take one more.
    head += "x-pad-" + name + ": " + std::string(padding / fields + (i < padding % fields ? 1 : 0), 'a') + "\r\n";
  }
  return head + "\r\n";
}

// Sends the body as one chunk with its size in hexadecimal, so 1025 bytes are announced as 401,
// and then the zero chunk that ends it. The body must not be empty: its own chunk would then
// already be the end mark.
std::string chunked(const std::string& body) {
  std::ostringstream out;
  out << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
  return out.str();
}

}  // namespace

TEST(HttpServer, KeepsConnectionsAliveAndAnswersHeadWithoutBody) {
  FakeService service(table());
  auto connection = Connection::tcp(service.port());
  ASSERT_TRUE(connection);
  // Three rounds on the same connection, so an answer that closed it would fail the next round.
  for (int i = 0; i < 3; ++i) {
    auto answer = connection->request("GET", "/exact");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, "exact");
  }
  auto head = connection->request("HEAD", "/exact");
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  // The length is the one a GET would announce, five for "exact", although no body follows.
  EXPECT_EQ(head->headers.get("content-length"), "5");
  EXPECT_EQ(head->headers.get("x-kind"), "fixed");
  EXPECT_EQ(head->body, "");
  // Had the body been sent after all, it would be read as the next answer here.
  auto after = connection->request("GET", "/exact");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->body, "exact");
}

TEST(HttpServer, ReadsBodiesUpToTheLimit) {
  FakeService service(table());
  struct Case {
    const char* what;
    std::size_t size;
    bool chunked;
    int status;
  };
  const Case cases[] = {
      {"limit, by length", kLimit, false, 200},
      {"limit, chunked", kLimit, true, 200},
      {"one more, by length", kLimit + 1, false, 413},
      {"one more, chunked", kLimit + 1, true, 413},
      {"empty", 0, false, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto connection = Connection::tcp(service.port());
    ASSERT_TRUE(connection);
    const std::string body(c.size, 'b');
    if (c.chunked) {
      connection->send_raw("POST /body HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n" + chunked(body));
    } else {
      connection->send_raw("POST /body HTTP/1.1\r\nhost: x\r\ncontent-length: " + std::to_string(c.size) + "\r\n\r\n" +
                           body);
    }
    auto answer = connection->read_answer();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.status == 200 ? std::to_string(c.size) : std::string(kBodyTooLargeText));
    if (c.status == 413) {
      // A refused body may be partly unread, so the connection cannot carry another request and
      // has to be closed.
      EXPECT_TRUE(connection->closed_by_server());
    }
  }
}

TEST(HttpServer, ARouteReadsItsOwnBodyInPieces) {
  FakeService service(table());
  auto connection = Connection::tcp(service.port());
  ASSERT_TRUE(connection);
  // 3079 bytes, well over the router's limit of 1024, so a body held to that limit would be
  // refused here.
  const std::string large(3 * kLimit + 7, 'x');
  // The empty body follows on the same connection, which works only if the large one was read to
  // its last byte.
  for (const std::string& body : {large, std::string()}) {
    auto answer = connection->request("POST", "/pieces", {}, body);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, body.empty() ? "" : std::to_string(large.size()));
  }
  connection->send_raw("POST /pieces HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(large));
  auto answer = connection->read_answer();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, std::to_string(large.size()));
  // The body was read to its end, so the connection carries the next request.
  auto next = connection->request("GET", "/exact");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->body, "exact");
}

TEST(HttpServer, AWaitForAPieceEndsAtItsDeadlineAndTheAnswerStillGoesOut) {
  FakeService service(table());
  auto connection = Connection::tcp(service.port());
  ASSERT_TRUE(connection);
  // Announces 100 bytes and sends 10, so the handler gets one count of 10 and then waits for the
  // other 90 until its deadline.
  connection->send_raw("POST /until HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789");
  auto answer = connection->read_answer();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "deadline 10");
  // The missing 90 bytes could still arrive and would be read as a request, so the connection must
  // not be kept.
  EXPECT_TRUE(connection->closed_by_server());
}

TEST(HttpServer, RefusesAnAnnouncedOversizeBodyWithoutReadingIt) {
  FakeService service(table());
  auto connection = Connection::tcp(service.port());
  ASSERT_TRUE(connection);
  // The body that follows the header looks like a second request; it must never be served as one.
  const std::string smuggled = "GET /exact HTTP/1.1\r\nhost: x\r\n\r\n";
  // The announced length alone is over the limit, so the refusal needs none of the body.
  connection->send_raw("POST /body HTTP/1.1\r\nhost: x\r\ncontent-length: 100000\r\n\r\n" + smuggled);
  auto answer = connection->read_answer();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 413);
  EXPECT_EQ(answer->headers.get("connection"), "close");
  // Empty to the end means that the 413 was the only answer on this connection.
  EXPECT_EQ(connection->read_to_end(), "");
}

TEST(HttpServer, AnswersContinueBeforeReadingAnExpectedBody) {
  FakeService service(table());
  auto connection = Connection::tcp(service.port());
  ASSERT_TRUE(connection);
  // Sends the header alone. A server that waited for the three bytes before answering would leave
  // both sides waiting.
  connection->send_raw("POST /body HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\ncontent-length: 3\r\n\r\n");
  // The interim answer is read like any other, and the final one follows on the same connection
  // after the body.
  auto proceed = connection->read_answer();
  ASSERT_TRUE(proceed) << proceed.error();
  EXPECT_EQ(proceed->status, 100);
  connection->send_raw("abc");
  auto answer = connection->read_answer();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "3");
}

TEST(HttpServer, MalformedRequestsGetBadRequestAndOthersAreStillServed) {
  FakeService service(table());
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The rows with two lengths or an unusual coding are well formed as text. They are refused
  // because the end of the body cannot be told for certain.
  const Case cases[] = {
      {"garbage", "\x01\x02 not http at all\r\n\r\n"},
      {"bad version", "GET /exact HTTP/9\r\n\r\n"},
      {"header over the limit", "GET /exact HTTP/1.1\r\nx-big: " + std::string(20000, 'a') + "\r\n\r\n"},
      {"two lengths", "POST /body HTTP/1.1\r\ncontent-length: 1\r\ncontent-length: 2\r\n\r\nab"},
      // The body's end is unknown, so the bytes after the header must not be served as a request.
      {"a coding other than chunked", "POST /body HTTP/1.1\r\ntransfer-encoding: gzip\r\n\r\n" + kSecond},
      {"chunked not last", "POST /body HTTP/1.1\r\ntransfer-encoding: chunked, gzip\r\n\r\n" + kSecond},
      {"a coding after chunked", "POST /body HTTP/1.1\r\ntransfer-encoding: chunked\r\ntransfer-encoding: gzip\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto connection = Connection::tcp(service.port());
    ASSERT_TRUE(connection);
    connection->send_raw(c.bytes);
    // Reading up to the close brings in anything sent after the first answer, which the check
    // below depends on.
    const auto reply = connection->read_to_end();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
    // The search starts at 1 to pass over the status line at the very beginning, so a hit would be
    // a second answer.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "one answer, then the close: " << reply;
  }
  {
    // A header cut off by the client's close: nothing to answer to.
    auto connection = Connection::tcp(service.port());
    ASSERT_TRUE(connection);
    connection->send_raw("GET /exa");
  }
  // Uses a new connection, to show that none of the bad ones above has harmed the server.
  auto answer = fetch(service.port(), "GET", "/exact");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "exact");
}

// The limit holds for the whole head, in one field or spread over many: Beast's own limit counts only
// what it has not parsed yet, so a head read in pieces could pass it.
TEST(HttpServer, ARequestHeadMayHoldSixteenKibibytesAndNoMore) {
  FakeService service(table());
  struct Case {
    std::size_t size;
    std::size_t fields;
    const char* status;
  };
  // The pairs sit on the limit and one byte past it. In the last row each of the 20 fields is
  // under 1000 bytes, so only a count over the whole head can refuse it.
  const Case cases[] = {
      {16 * 1024, 1, "HTTP/1.1 200"},     {16 * 1024 + 1, 1, "HTTP/1.1 400"},
      {16 * 1024, 40, "HTTP/1.1 200"},    {16 * 1024 + 1, 40, "HTTP/1.1 400"},
      {20 * 1000, 20, "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    const auto head = head_of(c.size, c.fields);
    // Checks the helper itself, since a head one byte off would make the rows at the edge prove
    // nothing.
    ASSERT_EQ(head.size(), c.size);
    SCOPED_TRACE(std::to_string(c.size) + " bytes in " + std::to_string(c.fields) + " fields");
    auto connection = Connection::tcp(service.port());
    ASSERT_TRUE(connection);
    connection->send_raw(head);
    EXPECT_TRUE(connection->read_to_end().starts_with(c.status));
  }
}

TEST(HttpServer, SlowHeadersAndIdleConnectionsAreClosed) {
  Timings timings;
  // Both limits are short here, one for each half of the test: the idle limit after an answered
  // request, and the header limit for a head that never ends.
  timings.header_read = std::chrono::milliseconds(100);
  timings.keep_alive_idle = std::chrono::milliseconds(100);
  FakeService service(table(), timings);
  auto idle = Connection::tcp(service.port());
  ASSERT_TRUE(idle);
  auto answer = idle->request("GET", "/exact");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(idle->closed_by_server());

  auto slow = Connection::tcp(service.port());
  ASSERT_TRUE(slow);
  // The request line is complete but the blank line never comes, so the server has to give up on
  // the header by time.
  slow->send_raw("GET /exact HTTP/1.1\r\n");
  EXPECT_TRUE(slow->closed_by_server());
}

// Requests held inside their handler until the test lets them go.
struct Held {
  std::mutex lock;
  std::condition_variable entered;
  int count = 0;  // under lock
  base::async::Watch<bool> released{false};

  // The route keeps a pointer to this object, so it must outlive the service. The test declares it
  // first and so destroys it last.
  void add_route(Router& router) {
    EXPECT_TRUE(router.add(Method::get, "/hold", [this](Request&) -> asio::awaitable<Response> {
      {
        // The lock is confined to this block: held across the co_await below, it could be released
        // on another thread than the one that took it.
        std::lock_guard guard(lock);
        ++count;
      }
      entered.notify_all();
      // Suspends the coroutine instead of blocking a thread, so held requests leave the runtime
      // free to serve other connections.
      co_await released.subscribe().wait_for([](bool released) { return released; });
      co_return text_response(200, "held");
    }));
  }
  // Counts all requests since the start, so those that came in before the call are included. After
  // 20 seconds it gives false instead of hanging the test.
  bool wait_for(int requests) {
    std::unique_lock guard(lock);
    return entered.wait_for(guard, std::chrono::seconds(20), [&] { return count >= requests; });
  }
};

// At the limit the oldest connection that has sent no whole request makes room for a newcomer, and a
// connection inside a request is never dropped for one: with every connection busy the newcomer goes.
TEST(HttpServer, AtTheConnectionLimitTheOldestConnectionWithoutARequestMakesRoom) {
  Held held;
  Router router = table();
  held.add_route(router);
  // Room for three connections, so the fourth one below forces a choice.
  FakeService service(std::move(router), {}, {.open = 3});
  const auto connect = [&] {
    auto connection = Connection::tcp(service.port());
    EXPECT_TRUE(connection) << connection.error();
    return std::move(*connection);
  };
  const auto served = [](Connection& connection) {
    const auto answer = connection.request("GET", "/exact");
    return answer && answer->body == "exact";
  };
  auto busy = connect();
  busy.send_raw("GET /hold HTTP/1.1\r\nhost: x\r\n\r\n");
  // The server must have this request in its handler before the others connect. Until then it
  // would be the oldest connection without a request, and the one to be dropped.
  ASSERT_TRUE(held.wait_for(1));
  auto first = connect();  // sends nothing
  auto second = connect();
  second.send_raw("GET /exa");  // half a header
  // The fourth connection. busy is older than the rest but inside a request, so first has to go,
  // as the older of the two that have sent no whole request.
  auto newcomer = connect();
  EXPECT_TRUE(served(newcomer));
  EXPECT_TRUE(first.closed_by_server());
  // Completes the half header: second is younger than first, so it was spared and can still be
  // served.
  second.send_raw("ct HTTP/1.1\r\nhost: x\r\n\r\n");
  const auto finished = second.read_answer();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->body, "exact");

  second.send_raw("GET /hold HTTP/1.1\r\nhost: x\r\n\r\n");
  newcomer.send_raw("GET /hold HTTP/1.1\r\nhost: x\r\n\r\n");
  // busy is still held from before, so a count of three means that every place is taken by a
  // request in progress.
  ASSERT_TRUE(held.wait_for(3));
  auto refused = connect();
  EXPECT_TRUE(refused.closed_by_server());
  held.released.set(true);
  // Shows that neither newcomer cost a busy connection its answer.
  for (auto* connection : {&busy, &second, &newcomer}) {
    const auto answer = connection->read_answer();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, "held");
  }
}

TEST(HttpServer, AConnectionThatSendsNothingIsClosedSoon) {
  Timings timings;
  timings.first_byte = std::chrono::milliseconds(100);  // the wait for the next request stays long
  FakeService service(table(), timings);
  auto silent = Connection::tcp(service.port());
  ASSERT_TRUE(silent);
  EXPECT_TRUE(silent->closed_by_server());
  auto talking = Connection::tcp(service.port());
  ASSERT_TRUE(talking);
  ASSERT_TRUE(talking->request("GET", "/exact"));
  // This connection has had its first answer, so the short first wait no longer applies, and a
  // head that comes in two writes is still put together.
  talking->send_raw("GET /exact HTTP/1.1\r\n");
  talking->send_raw("host: x\r\n\r\n");
  const auto again = talking->read_answer();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->body, "exact");
}

TEST(HttpServer, AttachesThePeerAsConnected) {
  FakeService service(table());
  auto connection = Connection::tcp(service.port());
  ASSERT_TRUE(connection);
  auto answer = connection->request("GET", "/peer");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->body.starts_with("127.0.0.1 ")) << answer->body;
  // The client's port is chosen by the system and cannot be known here, so the test only rules out
  // 0, the value of a port that was not filled in.
  EXPECT_NE(answer->body, "127.0.0.1 0");
}

TEST(HttpServer, NeverWritesALineBreakIntoAHeader) {
  FakeService service(table());
  auto answer = fetch(service.port(), "GET", "/split");
  ASSERT_TRUE(answer) << answer.error();
  // The whole answer is replaced by a 500: the bad field is neither sent in two lines nor passed
  // on in a cleaned-up form.
  EXPECT_EQ(answer->status, 500);
  EXPECT_FALSE(answer->headers.contains("set-cookie"));
  EXPECT_FALSE(answer->headers.contains("x-bad"));
}

TEST(HttpServer, LogsNoQueryHeaderValueOrBody) {
  std::ostringstream logged;
  // Trace is the most detailed level, so a secret written at a lower level would show up too. The
  // sink writes into a string that the test can search.
  base::log::configure({.directives = "trace", .color = false},
                       std::make_shared<spdlog::sinks::ostream_sink_mt>(logged));
  {
    FakeService service(table());
    // Each planted value contains SECRET, whether in the query, a header or the body, so one
    // search at the end covers them all.
    const std::vector<base::http::HeaderField> secret_header = {{"authorization", "Bearer SECRET-HEADER"}};
    (void)fetch(service.port(), "POST", "/body?ticket=SECRET-QUERY", secret_header, "SECRET-BODY");
    (void)fetch(service.port(), "POST", "/body?ticket=SECRET-QUERY", secret_header, std::string(kLimit, 'S') + "SECRET-BODY");
    auto malformed = Connection::tcp(service.port());
    ASSERT_TRUE(malformed);
    // The secrets come before the oversized field, so the server has already received them when it
    // refuses the head and logs that.
    malformed->send_raw("GET /exact?ticket=SECRET-QUERY HTTP/1.1\r\nauthorization: SECRET-HEADER\r\nx-big: " +
                        std::string(20000, 'a') + "\r\n\r\n");
    (void)malformed->read_to_end();
    (void)fetch(service.port(), "GET", "/split?ticket=SECRET-QUERY", secret_header);
  }
  // Puts the usual logging back before the test ends, because the stream the sink writes to is
  // destroyed with it.
  base::log::configure(base::log::settings_from_environment());
  EXPECT_EQ(logged.str().find("SECRET"), std::string::npos) << logged.str();
  // Proves that the log was captured at all. With an empty log the search above would pass without
  // showing anything.
  EXPECT_NE(logged.str().find("malformed request"), std::string::npos) << logged.str();
}
