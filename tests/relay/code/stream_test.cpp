/*
 * Reads the event stream of the code API as a raw HTTP answer and checks its frames, where it
 * resumes and when it ends. A test creates sessions to produce events, opens a stream on a
 * separate connection and then takes away the principal's access, because the stream otherwise
 * stays open and reading to its end would not return. `cursor_after` ties the two sides together:
 * it waits for the store's cursor, which the frames must then carry as their id.
 */
#include <regex>

#include "store/code/store.hpp"
#include "tests/relay/code/code_fixture.hpp"

namespace code_test {
namespace {

// A keep-alive frame (":" and a blank line) in its chunk of the chunked body.
constexpr std::string_view kKeepAlive = "\r\n:\n\n\r\n";

class CodeStreamTest : public CodeApiTest {
 protected:
  void SetUp() override {
    start(std::nullopt);
    root = workspace("work");
    token = enrol("agent", {"*"}, {root.string()});
  }

  // Opens the stream on a connection of its own; the server's answer is read later, to its end.
  test_support::http::Connection open_stream(const std::string& target, const std::string& extra_headers = "") {
    auto connection = test_support::http::Connection::tcp(tcp_port);
    EXPECT_TRUE(connection);
    // Only sends the request, so a test can cause events while the stream is open. Each line in
    // `extra_headers` must bring its own line ending, since the blank line that closes the headers
    // follows directly.
    connection->send_raw("GET " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\naccept: text/event-stream\r\n" +
                         "authorization: Bearer " + token + "\r\n" + extra_headers + "\r\n");
    return std::move(*connection);
  }

  // The ids of the event frames in what the stream sent.
  static std::vector<std::string> frame_ids(const std::string& sent) {
    std::vector<std::string> ids;
    // Matches complete frames only: the id, the event name, one line holding a JSON object, and
    // the blank line. Keep-alives do not match and are skipped.
    static const std::regex frame("id: (-?[0-9]+)\nevent: coding_events\ndata: \\{[^\n]*\\}\n\n");
    for (auto it = std::sregex_iterator(sent.begin(), sent.end(), frame); it != std::sregex_iterator(); ++it)
      ids.push_back((*it)[1]);
    return ids;
  }

  void create(const std::string& command_id) {
    ASSERT_EQ(post(token, "/v1/code/sessions", {{"command_id", command_id}, {"cwd", root}}).status, 202);
  }

  // `events` is a lower bound; the cursor returned may already be further on, as sessions write
  // events in the background.
  std::int64_t cursor_after(std::size_t events) {
    std::int64_t cursor = 0;
    EXPECT_TRUE(eventually([&] {
      cursor = *relay->features.code->cursor();
      return cursor >= static_cast<std::int64_t>(events);
    }));
    return cursor;
  }

  // Revokes the principal and reads what the stream sent until it ended; the end must come soon.
  std::string revoke_and_read(test_support::http::Connection& connection) {
    call(Via::socket, "DELETE", "/v1/code/principals/agent");
    // Timed from after the revocation's answer, so this measures how soon an already open stream
    // notices it.
    const auto begun = std::chrono::steady_clock::now();
    auto sent = connection.read_to_end();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
    return sent;
  }

  std::filesystem::path root;
  std::string token;
};

TEST_F(CodeStreamTest, FramesCarryTheCursorAndEndWhenThePrincipalIsRevoked) {
  create("c1");
  const auto first = cursor_after(1);
  auto stream = open_stream("/v1/code/events?after=abc&after=0");
  // Waits for the first frame before creating c2, so that the second one reaches a stream already
  // running and is not part of the catch-up.
  ASSERT_TRUE(stream.read_until("id: " + std::to_string(first) + "\n"));
  create("c2");
  const auto second = cursor_after(2);
  ASSERT_TRUE(stream.read_until("id: " + std::to_string(second) + "\n"));
  ASSERT_TRUE(stream.read_until(kKeepAlive));
  const auto sent = revoke_and_read(stream);

  EXPECT_TRUE(sent.starts_with("HTTP/1.1 200")) << sent;
  EXPECT_NE(sent.find("content-type: text/event-stream"), std::string::npos) << sent;
  EXPECT_NE(sent.find("cache-control: no-cache"), std::string::npos);
  const auto ids = frame_ids(sent);
  ASSERT_FALSE(ids.empty()) << sent;
  EXPECT_TRUE(ids.front() == std::to_string(first) || ids.front() == std::to_string(second)) << ids.front();
  EXPECT_EQ(ids.back(), std::to_string(second));
  EXPECT_NE(sent.find(kKeepAlive), std::string::npos) << "no keep-alive frame";
}

TEST_F(CodeStreamTest, ResumesAfterTheLastEventId) {
  create("c1");
  create("c2");
  const auto cursor = cursor_after(2);
  auto resumed = open_stream("/v1/code/events", "last-event-id: " + std::to_string(cursor) + "\r\n");
  // Carries both positions. The query has to win: from -3 there is a backlog to send, while the
  // header's cursor would leave nothing, as in `resumed`.
  auto from_query = open_stream("/v1/code/events?after=-3", "last-event-id: " + std::to_string(cursor) + "\r\n");
  // A keep-alive comes once a stream has sent what it had to catch up on.
  ASSERT_TRUE(resumed.read_until(kKeepAlive));
  ASSERT_TRUE(from_query.read_until(kKeepAlive));
  // Ends both streams, so that the reads below can finish.
  call(Via::socket, "DELETE", "/v1/code/principals/agent");
  EXPECT_TRUE(frame_ids(resumed.read_to_end()).empty());
  // Two sessions have written at least two events, yet one frame is expected: the backlog is sent
  // together, under the id of its last event.
  EXPECT_EQ(frame_ids(from_query.read_to_end()), std::vector<std::string>{std::to_string(cursor)});
}

TEST_F(CodeStreamTest, RefusedWithoutCredentialOrEventsAction) {
  const auto events_header = std::vector<base::http::HeaderField>{{"accept", "text/event-stream"}};
  const auto anonymous = call(Via::tcp, "GET", "/v1/code/events", {}, std::nullopt, events_header);
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.error(), "invalid_credential: scoped code principal required");
  // A valid token is not enough: `get` does not include `events`, hence 403 where the missing
  // credential gave 401.
  const auto reader = enrol("reader", {"get"}, {});
  const auto refused = call(Via::tcp, "GET", "/v1/code/events", reader, std::nullopt, events_header);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.error(), "scope_denied: events");
}

TEST_F(CodeStreamTest, EndsWhenTheEventsActionIsWithdrawn) {
  auto stream = open_stream("/v1/code/events");
  // Without this wait the withdrawal could come first, and the request would be refused with 403
  // instead of being cut off.
  ASSERT_TRUE(stream.read_until("\r\n\r\n"));  // the stream has begun
  // Enrolling the same id again replaces the principal's record.
  call(Via::socket, "POST", "/v1/code/principals", {},
       json{{"id", "agent"}, {"actions", {"get"}}, {"allowed_roots", json::array()}});
  const auto begun = std::chrono::steady_clock::now();
  // The status line was sent before the right was lost, so the withdrawal shows only as the end of
  // the stream.
  EXPECT_TRUE(stream.read_to_end().starts_with("HTTP/1.1 200"));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
}

}  // namespace
}  // namespace code_test
