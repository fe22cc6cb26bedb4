// WebSocket routes of the server core, driven by a Beast client over 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/notify.hpp"
#include "base/async/task.hpp"
#include "base/http/server.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/http/fake_service.hpp"

namespace asio = boost::asio;
using namespace base::http;
using test_support::http::FakeService;
using test_support::http::WsClient;
using test_support::http::WsFrameKind;

namespace {

constexpr std::size_t kMessageLimit = 4096;

const char* kind_name(FrameKind kind) {
  switch (kind) {
    case FrameKind::text: return "text";
    case FrameKind::binary: return "binary";
    case FrameKind::ping: return "ping";
    case FrameKind::pong: return "pong";
    case FrameKind::close: return "close";
  }
  return "?";
}

// What the server's sessions saw, for the test thread to look at.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> frames;  // "<kind>:<data>"
  std::string ended_by;             // the read error that ended the session
  std::atomic<int> sessions_ended{0};

  void add(const Frame& frame) {
    std::lock_guard lock(mutex);
    frames.push_back(std::string(kind_name(frame.kind)) + ":" + frame.data);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return frames;
  }
};

// Echoes messages, answers "count" with the number of frames read so far and "ping-me" with a ping.
asio::awaitable<void> echo_session(WebSocket ws, std::shared_ptr<Seen> seen) {
  int count = 0;
  for (;;) {
    auto frame = co_await ws.read();
    if (!frame) {
      std::lock_guard lock(seen->mutex);
      seen->ended_by = frame.error().message();
      break;
    }
    ++count;
    seen->add(*frame);
    if (frame->kind == FrameKind::text && frame->data == "count") {
      co_await ws.send_text(std::to_string(count));
    } else if (frame->kind == FrameKind::text && frame->data == "ping-me") {
      co_await ws.ping();
    } else if (frame->kind == FrameKind::text) {
      co_await ws.send_text(frame->data);
    } else if (frame->kind == FrameKind::binary) {
      co_await ws.send_binary(frame->data);
    }
  }
  ++seen->sessions_ended;
}

asio::awaitable<void> write_many(WebSocket ws, int count) {
  for (int i = 0; i < count; ++i)
    if (!co_await ws.send_text("w" + std::to_string(i))) co_return;
}

// Reads while a task of its own, on another strand, writes.
asio::awaitable<void> read_while_writing(WebSocket ws, int count) {
  auto writer = base::async::spawn(co_await asio::this_coro::executor, write_many(ws, count));
  int read = 0;
  while (read < count) {
    auto frame = co_await ws.read();
    if (!frame) co_return;
    if (frame->kind == FrameKind::text) ++read;
  }
  co_await writer.join();
  co_await ws.send_text("read " + std::to_string(read));
}

// Messages of every length form of a frame's head (7 bits, 16 bits, 64 bits), each named by its
// round and place so that a message cut, merged or out of order shows.
constexpr std::size_t kBatchSizes[] = {0, 1, 125, 126, 65535, 65536, 200000};
constexpr int kBatchRounds = 12;

std::string batch_message(int round, std::size_t index) {
  auto text = "r" + std::to_string(round) + "m" + std::to_string(index) + ":";
  text.resize(std::max(text.size(), kBatchSizes[index]), char('a' + round % 26));
  return text;
}

// The client's pings as the server's reader saw them.
struct Pinged {
  base::async::Notify wake;
  std::atomic<int> count{0};
};

// Takes the client's pings, which Beast answers with pongs of its own, telling the writer of each, and
// echoes its texts.
asio::awaitable<void> read_pings(WebSocket ws, std::shared_ptr<Pinged> pinged) {
  for (;;) {
    auto frame = co_await ws.read();
    if (!frame || frame->kind == FrameKind::close) co_return;
    if (frame->kind == FrameKind::ping) {
      ++pinged->count;
      pinged->wake.notify_one();
    }
    if (frame->kind == FrameKind::text) co_await ws.send_text(frame->data);
  }
}

// Sends its batches while its reader takes the client's pings: a pong must never land inside a batch's
// frames. Each batch waits for a ping, so that pongs are on their way beside the batches even when
// the socket takes every batch at once.
asio::awaitable<void> send_batches(WebSocket ws) {
  auto pinged = std::make_shared<Pinged>();
  auto reader = base::async::spawn(co_await asio::this_coro::executor, read_pings(ws, pinged));
  for (int round = 0; round < kBatchRounds; ++round) {
    co_await pinged->wake.notified();
    std::vector<std::string> texts;
    std::vector<TextPieces> pieces;
    for (std::size_t i = 0; i < std::size(kBatchSizes); ++i) texts.push_back(batch_message(round, i));
    for (const std::string_view text : texts) {
      const auto third = text.size() / 3;
      pieces.push_back({text.substr(0, third), text.substr(third, third), text.substr(2 * third)});
    }
    if (!co_await ws.send_texts(pieces)) co_return;
  }
  co_await ws.send_text("done");
  co_await reader.join();
}

// Writes one short message after another from the socket's own strand, each taken by the socket at
// once, until its reader has seen the client's ping: the writer must let the reader in between.
asio::awaitable<void> write_until_pinged(WebSocket ws) {
  auto pinged = std::make_shared<Pinged>();
  auto reader = base::async::spawn(co_await asio::this_coro::executor, read_pings(ws, pinged));
  const std::array<TextPieces, 1> message{TextPieces{"tick", "", ""}};
  while (pinged->count == 0) {
    if (!co_await ws.send_texts(message)) co_return;
  }
  co_await ws.send_text("pinged");
  co_await reader.join();
}

// A batch of the lengths above and one far larger than a fresh socket takes at once, so that a write
// from outside the strand leaves part of it for the strand to send.
constexpr std::size_t kLargeMessage = 3'000'000;
constexpr int kOutsideRounds = 6;

std::vector<std::string> outside_batch(int round) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < std::size(kBatchSizes); ++i) texts.push_back(batch_message(round, i));
  texts.push_back("r" + std::to_string(round) + "large:" + std::string(kLargeMessage, 'x'));
  return texts;
}

// Off the socket's strand, as a fan-out's writer would: takes the socket's turn once nothing holds it
// and writes the round's batch; the texts are gone once it returns.
asio::awaitable<void> write_from_outside(WebSocket ws, int round) {
  const auto texts = outside_batch(round);
  std::vector<TextPieces> pieces;
  for (const std::string_view text : texts) pieces.push_back({text.substr(0, 5), text.substr(5), ""});
  while (!ws.try_hold_writes()) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  ws.write_held(pieces);
}

struct Outside {
  std::atomic<bool> held_after_close{true};
};

// Each round's batch goes out from outside the strand while the reader's pongs and then a text of
// the strand's own follow: none may land inside it, and the text must come after all of it.
asio::awaitable<void> send_from_outside(WebSocket ws, std::shared_ptr<Outside> outside) {
  auto pinged = std::make_shared<Pinged>();
  auto reader = base::async::spawn(co_await asio::this_coro::executor, read_pings(ws, pinged));
  for (int round = 0; round < kOutsideRounds; ++round) {
    co_await pinged->wake.notified();
    co_await base::async::spawn(ws.context(), write_from_outside(ws, round)).join();
    if (!co_await ws.send_text("after " + std::to_string(round))) co_return;
  }
  co_await ws.send_text("done");
  co_await reader.join();
  // The client's close took the socket down: a fan-out may no longer write on it.
  outside->held_after_close = ws.try_hold_writes();
}

Router table(std::shared_ptr<Seen> seen, std::shared_ptr<Outside> outside = std::make_shared<Outside>()) {
  Router router;
  EXPECT_TRUE(router.add_websocket("/ws", [seen](Request&) -> asio::awaitable<Response> {
    co_return accept_websocket(kMessageLimit, [seen](WebSocket ws) { return echo_session(std::move(ws), seen); });
  }));
  EXPECT_TRUE(router.add_websocket("/both", [](Request&) -> asio::awaitable<Response> {
    co_return accept_websocket(kMessageLimit, [](WebSocket ws) { return read_while_writing(std::move(ws), 300); });
  }));
  EXPECT_TRUE(router.add_websocket("/batches", [](Request&) -> asio::awaitable<Response> {
    co_return accept_websocket(kMessageLimit, [](WebSocket ws) { return send_batches(std::move(ws)); });
  }));
  EXPECT_TRUE(router.add_websocket("/busy", [](Request&) -> asio::awaitable<Response> {
    co_return accept_websocket(kMessageLimit, [](WebSocket ws) { return write_until_pinged(std::move(ws)); });
  }));
  EXPECT_TRUE(router.add_websocket("/outside", [outside](Request&) -> asio::awaitable<Response> {
    co_return accept_websocket(kMessageLimit, [outside](WebSocket ws) { return send_from_outside(std::move(ws), outside); });
  }));
  EXPECT_TRUE(router.add_websocket("/refuse", [](Request&) -> asio::awaitable<Response> {
    co_return text_response(401, "no");
  }));
  return router;
}

std::string read_text(WsClient& client) {
  for (;;) {
    auto frame = client.read();
    if (!frame) return "error: " + frame.error();
    if (frame->kind == WsFrameKind::text) return frame->data;
  }
}

// Compared one by one, with no more than the start of a long message shown.
void expect_texts(const std::vector<std::string>& got, const std::vector<std::string>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(got[i] == expected[i]) << "message " << i << " is " << got[i].size() << " bytes, begins "
                                       << got[i].substr(0, 40) << "; expected " << expected[i].substr(0, 40);
  }
}

// The first `count` texts the session sends, read with a ping before each read so that pongs are on
// their way beside the texts, then the echo of a last text, which comes after every pong still on its
// way: the texts, and how many pings went out and pongs came back.
struct PingedRead {
  std::vector<std::string> texts;
  int pings = 0;
  int pongs = 0;
};
std::expected<PingedRead, std::string> read_pinging(WsClient& client, std::size_t count) {
  PingedRead read;
  while (read.texts.size() < count) {
    if (auto sent = client.ping("p" + std::to_string(read.pings++)); !sent) return std::unexpected(sent.error());
    auto frame = client.read();
    if (!frame) return std::unexpected(frame.error());
    if (frame->kind == WsFrameKind::pong) ++read.pongs;
    if (frame->kind == WsFrameKind::text) read.texts.push_back(std::move(frame->data));
  }
  if (auto sent = client.send_text("last"); !sent) return std::unexpected(sent.error());
  for (;;) {
    auto frame = client.read();
    if (!frame) return std::unexpected(frame.error());
    if (frame->kind == WsFrameKind::pong) ++read.pongs;
    if (frame->kind == WsFrameKind::text) return read;
  }
}

}  // namespace

TEST(HttpWebSocket, EveryFrameReachesTheReaderAndPingsAreAnswered) {
  auto seen = std::make_shared<Seen>();
  FakeService service(table(seen));
  auto client = WsClient::connect(service.port(), "/ws");
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(client->send_text("hello"));
  ASSERT_TRUE(client->send_binary(std::string("\x00\xff", 2)));
  ASSERT_TRUE(client->ping("are you there"));
  ASSERT_TRUE(client->pong("unasked"));
  ASSERT_TRUE(client->send_text("count"));

  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) {
    auto frame = client->read();
    ASSERT_TRUE(frame) << frame.error();
    got.push_back(std::to_string(int(frame->kind)) + ":" + frame->data);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"0:hello", "1:" + std::string("\x00\xff", 2), "3:are you there", "0:5"}));
  EXPECT_EQ(seen->snapshot(), (std::vector<std::string>{"text:hello", "binary:" + std::string("\x00\xff", 2),
                                                        "ping:are you there", "pong:unasked", "text:count"}));

  // The server's own ping: the client answers it, and the pong reaches the server's reader.
  ASSERT_TRUE(client->send_text("ping-me"));
  ASSERT_TRUE(client->send_text("count"));
  auto ping = client->read();
  ASSERT_TRUE(ping) << ping.error();
  EXPECT_EQ(ping->kind, WsFrameKind::ping);
  EXPECT_EQ(ping->data, "");
  EXPECT_EQ(read_text(*client), "7");
  ASSERT_TRUE(client->send_text("count"));
  EXPECT_EQ(read_text(*client), "9");
  EXPECT_EQ(seen->snapshot()[7], "pong:");

  ASSERT_TRUE(client->close());
  service.stop();
  service.wait_ended();
  EXPECT_EQ(seen->snapshot().back(), "close:");
  EXPECT_EQ(seen->sessions_ended, 1);
}

TEST(HttpWebSocket, AMessageOverTheLimitClosesTheSocket) {
  auto seen = std::make_shared<Seen>();
  FakeService service(table(seen));
  auto client = WsClient::connect(service.port(), "/ws");
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(client->send_text(std::string(kMessageLimit, 'a')));
  EXPECT_EQ(read_text(*client), std::string(kMessageLimit, 'a'));
  ASSERT_TRUE(client->send_text(std::string(kMessageLimit + 1, 'a')));
  auto frame = client->read();
  EXPECT_TRUE(!frame || frame->kind == WsFrameKind::close);
  EXPECT_FALSE(client->read());
  service.stop();
  service.wait_ended();
  EXPECT_EQ(seen->sessions_ended, 1);
  EXPECT_FALSE(seen->ended_by.empty());
}

TEST(HttpWebSocket, ReaderAndWriterRunAtOnce) {
  FakeService service(table(std::make_shared<Seen>()));
  auto client = WsClient::connect(service.port(), "/both");
  ASSERT_TRUE(client) << client.error();
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(client->send_text("c" + std::to_string(i)));
  for (int i = 0; i < 300; ++i) EXPECT_EQ(read_text(*client), "w" + std::to_string(i));
  EXPECT_EQ(read_text(*client), "read 300");
}

TEST(HttpWebSocket, BatchesArriveAsWholeMessagesInOrderBesideThePongs) {
  auto seen = std::make_shared<Seen>();
  FakeService service(table(seen));
  auto client = WsClient::connect(service.port(), "/batches");
  ASSERT_TRUE(client) << client.error();
  std::vector<std::string> expected;
  for (int round = 0; round < kBatchRounds; ++round) {
    for (std::size_t i = 0; i < std::size(kBatchSizes); ++i) expected.push_back(batch_message(round, i));
  }
  expected.push_back("done");
  const auto read = read_pinging(*client, expected.size());
  ASSERT_TRUE(read) << read.error();
  expect_texts(read->texts, expected);
  // Every ping is answered before the reader goes on to the text after it, so the pongs come before
  // the last echo.
  EXPECT_EQ(read->pongs, read->pings);
  EXPECT_TRUE(client->close());
}

TEST(HttpWebSocket, WritesFromOutsideTheStrandTakeTheirTurnWithTheStrandsOwn) {
  auto outside = std::make_shared<Outside>();
  FakeService service(table(std::make_shared<Seen>(), outside));
  auto client = WsClient::connect(service.port(), "/outside");
  ASSERT_TRUE(client) << client.error();
  std::vector<std::string> expected;
  for (int round = 0; round < kOutsideRounds; ++round) {
    for (auto& text : outside_batch(round)) expected.push_back(std::move(text));
    expected.push_back("after " + std::to_string(round));
  }
  expected.push_back("done");
  const auto read = read_pinging(*client, expected.size());
  ASSERT_TRUE(read) << read.error();
  expect_texts(read->texts, expected);
  EXPECT_EQ(read->pongs, read->pings);
  ASSERT_TRUE(client->close());
  service.stop();
  service.wait_ended();
  EXPECT_FALSE(outside->held_after_close);
}

TEST(HttpWebSocket, AWriterThatNeverWaitsStillLetsTheReaderIn) {
  FakeService service(table(std::make_shared<Seen>()));
  auto client = WsClient::connect(service.port(), "/busy");
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(client->ping("are you there"));
  std::string text;
  bool ponged = false;
  while (text != "pinged") {
    auto frame = client->read();
    ASSERT_TRUE(frame) << frame.error();
    if (frame->kind == WsFrameKind::pong) ponged = true;
    if (frame->kind == WsFrameKind::text) text = frame->data;
  }
  EXPECT_TRUE(ponged);
  EXPECT_TRUE(client->close());
}

TEST(HttpWebSocket, RequestsThatAreNoUpgradeNeverReachTheSession) {
  auto seen = std::make_shared<Seen>();
  FakeService service(table(seen));
  auto plain = test_support::http::fetch(service.port(), "GET", "/ws");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->status, 400);
  EXPECT_EQ(plain->body, kNotAnUpgradeText);

  auto refused = WsClient::connect(service.port(), "/refuse");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("status 401"), std::string::npos) << refused.error();
  EXPECT_TRUE(seen->snapshot().empty());
}

Router with_health(Router router) {
  EXPECT_TRUE(router.add(Method::get, "/health", [](Request&) -> asio::awaitable<Response> {
    co_return text_response(200, "ok");
  }));
  return router;
}

bool healthy(const FakeService& service) {
  const auto answer = test_support::http::fetch(service.port(), "GET", "/health");
  return answer && answer->body == "ok";
}

std::expected<test_support::http::Answer, std::string> raw_upgrade(const FakeService& service) {
  auto connection = test_support::http::Connection::tcp(service.port());
  if (!connection) return std::unexpected(connection.error());
  return connection->request("GET", "/ws",
                             {{"connection", "Upgrade"},
                              {"upgrade", "websocket"},
                              {"sec-websocket-version", "13"},
                              {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}});
}

// Many clients at once, more than the sessions' bound: each one either opens or is told why with a
// 503, never reset.
TEST(HttpWebSocket, SessionsBeyondTheirBoundAreRefusedWithAnAnswer) {
  auto seen = std::make_shared<Seen>();
  FakeService service(with_health(table(seen)), {}, {.sessions = 5});
  constexpr int kClients = 20;
  std::vector<std::optional<std::expected<WsClient, std::string>>> clients(kClients);
  {
    std::vector<std::jthread> connecting;
    for (auto& client : clients) connecting.emplace_back([&] { client = WsClient::connect(service.port(), "/ws"); });
  }
  int opened = 0;
  for (auto& client : clients) {
    if (client->has_value()) {
      ++opened;
      ASSERT_TRUE((*client)->send_text("still here"));
      EXPECT_EQ(read_text(**client), "still here");
    } else {
      EXPECT_NE(client->error().find("status 503"), std::string::npos) << client->error();
    }
  }
  EXPECT_EQ(opened, 5);
  const auto refused = raw_upgrade(service);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, kTooManySessionsText);
  EXPECT_TRUE(healthy(service));

  // A session that ends gives its place back.
  const auto first = std::ranges::find_if(clients, [](const auto& client) { return client->has_value(); });
  ASSERT_TRUE((**first)->close());
  std::optional<WsClient> newcomer;
  ASSERT_TRUE(test_support::eventually([&] {
    auto connected = WsClient::connect(service.port(), "/ws");
    if (connected) newcomer.emplace(std::move(*connected));
    return newcomer.has_value();
  }));
}

// Open sessions are not connections waiting in a request: more of them than the connections' limit
// never keep a request out.
TEST(HttpWebSocket, OpenSessionsNeverKeepOrdinaryRequestsOut) {
  auto seen = std::make_shared<Seen>();
  FakeService service(with_health(table(seen)), {}, {.open = 2, .sessions = 4});
  std::vector<WsClient> sessions;
  for (int made = 0; made < 4; ++made) {
    SCOPED_TRACE(made);
    auto client = WsClient::connect(service.port(), "/ws");
    ASSERT_TRUE(client) << client.error();
    sessions.push_back(std::move(*client));
    EXPECT_TRUE(healthy(service));
  }
  const auto refused = raw_upgrade(service);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->status, 503);
  EXPECT_TRUE(healthy(service));
  for (auto& session : sessions) {
    ASSERT_TRUE(session.send_text("count"));
    EXPECT_EQ(read_text(session), "1");
  }
}
