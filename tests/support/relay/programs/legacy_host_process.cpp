// A host of the previous version in a process of its own, for tests of who a host may have signalled:
//   legacy_host_process SOCKET HELLO [UID]
// With UID it first becomes that user. It listens on SOCKET, writes HELLO and a newline to the one
// relay that connects, answers every get_state with an idle Pi, and exits when the relay hangs up.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace {

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

void send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: legacy_host_process SOCKET HELLO [UID]\n");
    return 2;
  }
  if (argc == 4) {
    const auto uid = static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10));
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) fail("setuid");
  }
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listener, 1) != 0) fail("listen");
  std::printf("listening\n");
  std::fflush(stdout);
  const int relay = ::accept(listener, nullptr, nullptr);
  if (relay < 0) fail("accept");
  send_all(relay, std::string(argv[2]) + "\n");
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(relay, chunk, sizeof chunk);
    if (got <= 0) return 0;
    pending.append(chunk, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const auto command = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (!command.is_object() || command.value("type", "") != "get_state") continue;
      const nlohmann::json reply{{"data", {{"isCompacting", false}, {"isStreaming", false}}},
                                 {"id", command.value("id", "")},
                                 {"success", true},
                                 {"type", "response"}};
      send_all(relay, "o" + reply.dump() + "\n");
    }
  }
}
