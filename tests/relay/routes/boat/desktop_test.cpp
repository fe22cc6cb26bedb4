// A VM's live desktop over the relay, for real: ffmpeg grabbing Xvfb's display :0 through the real
// sshd for GET /api/boat/stream, and the injector moving the pointer there with xdotool for the
// WebSocket GET /api/boat/input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/relay/routes/boat/boat_relay.hpp"
#include "tests/support/relay/boat/vm_display.hpp"

namespace relay::routes::boat {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Polls until `done` holds or `bound` has passed; answers whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string lowercase(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A GET whose endless answer is read only as far as the test needs, then dropped.
// The data of a chunked body, as far as it has come.
std::string dechunked(std::string_view body) {
  std::string data;
  for (;;) {
    const auto line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) return data;
    const auto size = std::stoul(std::string(body.substr(0, line_end)), nullptr, 16);
    body.remove_prefix(line_end + 2);
    if (size == 0 || body.size() < size) return data + std::string(body.substr(0, size));
    data += body.substr(0, size);
    body.remove_prefix(std::min(body.size(), size + 2));
  }
}

class OpenStream {
 public:
  OpenStream(std::uint16_t port, const std::string& target) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      throw std::runtime_error("send");
    }
  }
  ~OpenStream() { close(); }
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;

  // Reads until `text` has come after the head, or the bound has passed.
  bool read_until(std::string_view text, std::chrono::milliseconds bound = 20s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (body().find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
      char buffer[65'536];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  std::string head() const { return received_.substr(0, received_.find("\r\n\r\n") + 2); }
  // The body as sent, chunk framing and all.
  std::string body() const {
    const auto end = received_.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : received_.substr(end + 4);
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string received_;
};

class BoatDesktop : public BoatRelay {
 protected:
  void SetUp() override {
    display.emplace();
    if (display->unavailable()) GTEST_SKIP() << *display->unavailable();
    serve_vm("bx_test1");
    // The first ensure sets the VM up, so what follows only looks at it.
    ASSERT_EQ(call("POST", "/api/boat/attach?id=bx_test1", device()).status, 200);
  }

  std::string ticket(const std::string& route) {
    return json_of(call("POST", "/api/ws-ticket?route=" + route, device()))["ticket"].get<std::string>();
  }
  std::chrono::steady_clock::time_point used() { return service().last_used("bx_test1").value(); }

  std::optional<test_support::boat::VmDisplay> display;
};

TEST_F(BoatDesktop, TheStreamPassesFfmpegsImagesThroughWhileItIsOpen) {
  const std::string stream_ticket = ticket("boat_stream");
  const auto before_open = used();
  OpenStream first(relay.port(), "/api/boat/stream?id=bx_test1&ticket=" + stream_ticket);
  ASSERT_TRUE(first.read_until("image/jpeg")) << first.head() << "\n" << ssh->log();
  const auto head = lowercase(first.head());
  EXPECT_TRUE(head.starts_with("http/1.1 200")) << head;
  EXPECT_NE(head.find("content-type: application/octet-stream\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("cache-control: no-cache, no-store\r\n"), std::string::npos) << head;
  // The body begins with ffmpeg's first part.
  const auto data = dechunked(first.body());
  EXPECT_TRUE(lowercase(data).starts_with("--ffmpeg\r\ncontent-type: image/jpeg\r\n")) << data.substr(0, 60);
  EXPECT_GT(used(), before_open) << "opening touches the VM";

  // The ticket is spent; the second stream comes in as the chat's device.
  EXPECT_EQ(call("GET", "/api/boat/stream?id=bx_test1&ticket=" + stream_ticket, {}).status, 401);
  OpenStream second(relay.port(), "/api/boat/stream?id=bx_test1&ticket=" + ticket("boat_stream"));
  ASSERT_TRUE(second.read_until("image/jpeg"));
  EXPECT_EQ(service().viewers("bx_test1"), 2u);
  EXPECT_EQ(ssh->sessions_running("ffmpeg"), 2u);

  const auto before_close = used();
  first.close();
  second.close();
  EXPECT_TRUE(eventually([&] { return service().viewers("bx_test1") == 0; }));
  EXPECT_TRUE(eventually([&] { return ssh->sessions_running("ffmpeg") == 0; })) << "ssh killed, ffmpeg ended on the VM";
  EXPECT_GT(used(), before_close) << "closing touches the VM";
}

TEST_F(BoatDesktop, TheStreamOfAStoppedVmIsRefusedWithoutResumingIt) {
  boat.script("bx_stopped", {{{"id", "bx_stopped"}, {"state", "stopped"}}});
  const auto refused = call("GET", "/api/boat/stream?id=bx_stopped", device());
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(json_of(refused), (json{{"error", "Boat VM bx_stopped is stopped"}}));
  EXPECT_EQ(boat.count("POST /sandboxes/bx_stopped/resume"), 0u);
  EXPECT_EQ(json_of(call("GET", "/api/boat/stream?id=bx_test1", agent("chat-b"))),
            (json{{"error", "that Boat VM belongs to another chat"}}));
  EXPECT_EQ(json_of(call("GET", "/api/boat/stream?id=bx_A", device())), (json{{"error", "sandboxId must be a bx_ sandbox id"}}));
}

TEST_F(BoatDesktop, InputEventsMoveThePointerOnTheVm) {
  // An upgrade from a page of another site is refused, ticket or not.
  const Headers upgrade = {{"upgrade", "websocket"}, {"connection", "Upgrade"}, {"sec-websocket-version", "13"},
                           {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  auto foreign = upgrade;
  foreign.push_back({"origin", "https://elsewhere.example"});
  const auto refused = call("GET", "/api/boat/input?id=bx_test1&ticket=" + ticket("boat_input"), foreign);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(json_of(refused), (json{{"error", "invalid access key"}}));
  // A stream's ticket is not an input socket's.
  EXPECT_EQ(call("GET", "/api/boat/input?id=bx_test1&ticket=" + ticket("boat_stream"), upgrade).status, 401);

  auto socket = test_support::http::WsClient::connect(relay.port(), "/api/boat/input?id=bx_test1&ticket=" + ticket("boat_input"));
  ASSERT_TRUE(socket) << socket.error();
  const auto before = used();
  for (const char* dropped : {R"({"type":"key","key":"ctrl c"})", R"({"type":"text","text":""})",
                              R"({"type":"scroll","x":0.5,"y":0.5,"dx":1.5,"dy":0})",
                              R"({"type":"move","x":0.1,"y":0.1}{"type":"move","x":0.2,"y":0.2})"}) {
    ASSERT_TRUE(socket->send_text(dropped));
  }
  ASSERT_TRUE(socket->send_binary(R"({"type":"move","x":0.9,"y":0.9})"));
  ASSERT_TRUE(socket->send_text(R"({"type":"move","x":0.5,"y":0.25})"));
  EXPECT_TRUE(eventually([&] { return display->pointer() == "x:960 y:270"; })) << display->pointer();
  EXPECT_GT(used(), before) << "each event touches the VM";
  EXPECT_EQ(ssh->sessions_running("python3"), 1u);

  ASSERT_TRUE(socket->close());
  // Nothing comes back but the end of the socket.
  const auto answer = socket->read();
  if (answer) {
    EXPECT_EQ(answer->kind, test_support::http::WsFrameKind::close);
  }
  EXPECT_TRUE(eventually([&] { return ssh->sessions_running("python3") == 0; })) << "ssh killed, the injector ended";
}

}  // namespace
}  // namespace relay::routes::boat
