/*
 * Measures how long session commands take from being posted to being accepted, with server and
 * clients in one process. api_intake() assembles a relay, issues a token, adopts one session and
 * serves the routes, then starts client threads that share out the command numbers. Each thread
 * posts over its own SocketClient and repeats a command while it loses the revision race. Once all
 * threads are joined, their separate results are merged into one ApiFigures and the server is
 * stopped. A failed connection or an unexpected status ends the whole process, so returned figures
 * cover accepted commands only.
 */
#pragma once
// The coding API's command intake as a client meets it: the routes served on a Unix socket, a few
// clients posting session commands at once over keep-alive connections.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/oneshot.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/text/concat.hpp"
#include "base/http/listener.hpp"
#include "base/http/server.hpp"
#include "relay/code/relay_parts.hpp"
#include "relay/code/routes.hpp"
#include "relay/server/assemble.hpp"
#include "relay/state/relay_state.hpp"
#include "store/code/store.hpp"

namespace bench {

// Both the number of threads and the step by which each one walks through the command numbers.
inline constexpr int kApiClients = 4;

// The n-th command's id or text.
inline std::string numbered(std::string_view prefix, int n) {
  return base::text::concat({prefix, std::to_string(n)});
}

// Latencies are grouped by client, not ordered by time. The seconds are wall time for the whole
// run, including the clients' connecting.
struct ApiFigures {
  std::vector<double> latencies_ms;
  double seconds = 0;
  int resent = 0;  // commands that lost a revision race and were sent again
};

struct ApiAnswer {
  int status = 0;  // 0: the connection failed
  std::string body;
};

// Clients steering one session at once race for its revision: the loser is answered 409
// "revision_conflict", which is the API's rule, and sends the command again.
inline bool lost_revision_race(const ApiAnswer& answer) {
  // The text is checked as well as the status, so a 409 for another reason isn't sent again but
  // reported as a failure.
  return answer.status == 409 && answer.body.find("revision_conflict") != std::string::npos;
}

// One keep-alive connection; answers each request's status and body.
class SocketClient {
 public:
  explicit SocketClient(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Cuts the path to the field's size and always ends it with a null.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::perror("code_intake: connect");
      std::exit(1);
    }
  }
  ~SocketClient() { ::close(fd_); }

  // Sends one request and blocks until its whole answer is in, so the connection is ready for the
  // next one. A failed read or write gives status 0.
  ApiAnswer post(const std::string& target, const std::string& token, const std::string& body) {
    const std::string request = "POST " + target + " HTTP/1.1\r\nhost: localhost\r\nauthorization: Bearer " + token +
                                "\r\ncontent-type: application/json\r\ncontent-length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
      const auto n = ::write(fd_, request.data() + sent, request.size() - sent);
      if (n <= 0) return {};
      sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    std::size_t header_end = std::string::npos;
    std::size_t length = 0;
    char buffer[4096];
    // Reads until the blank line is found, then until the body is complete: with the headers
    // ending at 100 and a length of 20, 124 bytes are needed.
    while (header_end == std::string::npos || answer.size() < header_end + 4 + length) {
      const auto n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return {};
      answer.append(buffer, static_cast<std::size_t>(n));
      if (header_end == std::string::npos && (header_end = answer.find("\r\n\r\n")) != std::string::npos) {
        std::string head = answer.substr(0, header_end);
        // Header names may come in any case, so the head is lowercased before the search.
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto field = head.find("content-length: ");
        // The searched text is 16 characters long, so the number starts right behind it. Without
        // the header the body is taken as empty.
        length = field != std::string::npos ? std::strtoul(head.c_str() + field + 16, nullptr, 10) : 0;
      }
    }
    // "HTTP/1.1 " takes 9 characters, so the status code starts at index 9.
    return {std::atoi(answer.c_str() + 9), answer.substr(header_end + 4, length)};
  }

 private:
  int fd_ = -1;
};

inline ApiFigures api_intake(const std::filesystem::path& folder, int commands) {
  base::async::Runtime runtime{4};
  relay::server::RelayOptions options;
  options.paths = {.support = folder / "support", .legacy = folder / "old", .sessions = folder / "sessions"};
  auto relay = relay::server::assemble(runtime.executor(), std::move(options));
  const std::string token(64, 'a');
  (void)relay->features.code->issue({"bench", "bench", {"*"}, {"/"}, false}, token);
  (void)relay->features.code->adopt({"s", "bench", "", "/", "bench", "idle", 0, ""});

  const auto socket = folder / "code-service.sock";
  // Bound before any client thread starts, because a client that can't connect ends the process.
  auto listener = base::http::Listener::bind_unix(socket);
  if (!listener) {
    std::fprintf(stderr, "code_intake: cannot bind %s\n", socket.c_str());
    std::exit(1);
  }
  auto [stop, stopped] = base::async::oneshot<std::monostate>();
  auto server = base::async::spawn(runtime.executor(),
                                   base::http::serve(std::move(*listener),
                                                     std::make_shared<const base::http::Router>(
                                                         relay::code::routes(relay::code::relay_parts(*relay))),
                                                     std::move(stopped)));

  ApiFigures figures;
  // Each thread writes only to its own slot, and the outer vectors aren't resized while threads
  // run, so no lock is needed.
  std::vector<std::vector<double>> per_client(kApiClients);
  std::vector<int> resent(kApiClients, 0);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kApiClients; ++c) {
    clients.emplace_back([&, c] {
      SocketClient client(socket);
      // Splits the numbers without overlap: with 10 commands, client 0 sends 0, 4 and 8, and
      // client 3 sends 3 and 7.
      for (int n = c; n < commands; n += kApiClients) {
        const nlohmann::json body = {{"command_id", numbered("h", n)}, {"action", "steer"},
                                     {"text", numbered("please look at the failing test in the parser ", n)}};
        // Taken once per command, so the latency includes any resending. The body, with its
        // command id, is the same each time.
        const auto begun = std::chrono::steady_clock::now();
        auto answer = client.post("/v1/code/sessions/s/commands", token, body.dump());
        for (; lost_revision_race(answer); ++resent[c]) {
          answer = client.post("/v1/code/sessions/s/commands", token, body.dump());
        }
        per_client[c].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
        if (answer.status != 202) {
          std::fprintf(stderr, "code_intake: command %d answered %d %s\n", n, answer.status, answer.body.c_str());
          std::exit(1);
        }
      }
    });
  }
  // The results may only be read once all threads have finished.
  for (auto& client : clients) client.join();
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& latencies : per_client) figures.latencies_ms.insert(figures.latencies_ms.end(), latencies.begin(), latencies.end());
  for (const int count : resent) figures.resent += count;
  // The server is told to stop and its task aborted before the relay and the runtime go out of
  // scope.
  stop.send(std::monostate{});
  server.abort();
  return figures;
}

}  // namespace bench
