// A browser that speaks DevTools on its debugging pipe only, as a browser started with
// --remote-debugging-pipe does: it reads each message from descriptor 3 up to its NUL byte and writes
// each answer, followed by a NUL byte, to descriptor 4. Target.attachToBrowserTarget makes a browser
// session ("browser-1", "browser-2", ...), Browser.getVersion names a product, every other command is
// answered {"method": <its method>}; answers carry the command's session id. It ends when its pipe
// closes. Its arguments only show in its command line.
//   pipe_browser [ARGUMENT ...]
#include <unistd.h>

#include <cerrno>
#include <string>

#include <nlohmann/json.hpp>

namespace {

bool write_all(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(4, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

nlohmann::json answer(const nlohmann::json& command, int& sessions) {
  const auto method = command.value("method", "");
  nlohmann::json result = {{"method", method}};
  if (method == "Target.attachToBrowserTarget") result = {{"sessionId", "browser-" + std::to_string(++sessions)}};
  if (method == "Browser.getVersion") result = {{"product", "HeadlessChrome/156.0.8078.159"}};
  nlohmann::json reply = {{"id", command.value("id", nlohmann::json())}, {"result", result}};
  if (command.contains("sessionId")) reply["sessionId"] = command["sessionId"];
  return reply;
}

}  // namespace

int main() {
  int sessions = 0;
  std::string pending;
  char buffer[65536];
  for (;;) {
    const auto n = ::read(3, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending.find('\0'); end != std::string::npos; end = pending.find('\0')) {
      const auto command = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (command.is_object() && !write_all(answer(command, sessions).dump() + '\0')) return 0;
    }
  }
}
