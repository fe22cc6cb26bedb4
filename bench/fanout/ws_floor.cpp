// The floor of the fan-out benchmark: a relay that does nothing but the fan-out itself. It holds the
// upgraded sockets and, for every message of the one connection on /publish, builds the frame once
// and writes it to each client with one blocking sendmsg, the clients split among a few threads that
// each own a fixed share of them. No queues, no numbering, no reading of the clients: what a relay
// that does more can be weighed against. Prints its port once it listens, and ends when its standard
// input closes.
//
//   ws_floor [THREADS]   (4)
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Frames go round a ring: the publisher never runs further ahead of the slowest writer than the
// benchmark's window, far below its size.
constexpr std::size_t kRing = 4096;

// An unmasked text frame: head and payload, built once for every client.
std::string frame_of(const std::string& payload) {
  std::string frame;
  frame.push_back(static_cast<char>(0x81));
  const auto size = payload.size();
  if (size < 126) {
    frame.push_back(static_cast<char>(size));
  } else if (size <= 0xffff) {
    frame.push_back(static_cast<char>(126));
    for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  } else {
    frame.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  }
  return frame + payload;
}

struct Floor {
  std::array<std::string, kRing> frames;
  std::atomic<int> published{0};
};

// One thread's share of the clients.
class Writer {
 public:
  explicit Writer(Floor& floor) : floor_(floor) {}

  // Under the share's lock, so no frame goes out on the socket before its handshake answer is written.
  template <class Handshake>
  void add(int socket, Handshake&& handshake) {
    std::lock_guard held(lock_);
    handshake();
    sockets_.push_back(socket);
  }

  void run() {
    int done = 0;
    for (;;) {
      floor_.published.wait(done, std::memory_order_acquire);
      const int published = floor_.published.load(std::memory_order_acquire);
      std::lock_guard held(lock_);
      for (; done < published; ++done) {
        const std::string& frame = floor_.frames[static_cast<std::size_t>(done) % kRing];
        iovec piece{const_cast<char*>(frame.data()), frame.size()};
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        // A client that went away is left alone: the benchmark ends with every client closing.
        for (const int socket : sockets_) (void)::sendmsg(socket, &message, MSG_NOSIGNAL);
      }
    }
  }

 private:
  Floor& floor_;
  std::mutex lock_;
  std::vector<int> sockets_;
};

void publish(Floor& floor, beast::websocket::stream<asio::ip::tcp::socket> publisher) {
  beast::flat_buffer buffer;
  for (int next = 0;; ++next) {
    beast::error_code failed;
    publisher.read(buffer, failed);
    if (failed) return;
    floor.frames[static_cast<std::size_t>(next) % kRing] = frame_of(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    floor.published.store(next + 1, std::memory_order_release);
    floor.published.notify_all();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  if (threads < 1) return 2;
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  std::printf("%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  std::thread([] {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    std::_Exit(0);
  }).detach();

  auto floor = std::make_unique<Floor>();
  std::vector<std::unique_ptr<Writer>> writers;
  for (int n = 0; n < threads; ++n) {
    auto& writer = writers.emplace_back(std::make_unique<Writer>(*floor));
    std::thread([&writer = *writer] { writer.run(); }).detach();
  }
  for (std::size_t clients = 0;;) {
    beast::websocket::stream<asio::ip::tcp::socket> socket(acceptor.accept());
    socket.next_layer().set_option(asio::ip::tcp::no_delay(true));
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    beast::error_code failed;
    beast::http::read(socket.next_layer(), buffer, request, failed);
    if (failed || !beast::websocket::is_upgrade(request)) continue;
    if (request.target() == "/publish") {
      socket.accept(request, failed);
      if (!failed) std::thread(publish, std::ref(*floor), std::move(socket)).detach();
      continue;
    }
    writers[clients++ % writers.size()]->add(socket.next_layer().native_handle(), [&] { socket.accept(request, failed); });
    (void)socket.next_layer().release();
  }
}
