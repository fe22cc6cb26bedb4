// One DevTools command through a keeper's socket, as any local process could send it: connects, sends
// the message and its NUL byte, and prints the first message that comes back. Exits 0 with the answer
// printed, 1 when it cannot connect (the reason on standard error), 2 when the connection ends without
// an answer.
//   devtools_call SOCKET MESSAGE
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 3;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "%s\n", std::strerror(errno));
    return 1;
  }
  const std::string message = std::string(argv[2]) + '\0';
  if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) return 2;
  std::string answer;
  char byte = 0;
  while (::read(fd, &byte, 1) == 1) {
    if (byte == '\0') {
      std::printf("%s\n", answer.c_str());
      return 0;
    }
    answer += byte;
  }
  return 2;
}
