/*
 * Cuts a child's output into lines, keeping in pending_ whatever was read but not yet returned.
 */
#include "relay/simulator/line_reader.hpp"

#include <array>
#include <utility>

namespace relay::simulator {

boost::asio::awaitable<std::optional<std::string>> LineReader::next_line() {
  for (;;) {
    // Looked at before reading: one read may bring several lines, and later calls hand these out
    // without waiting.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (line.ends_with('\r')) line.pop_back();
      co_return line;
    }
    if (ended_) {
      if (pending_.empty()) co_return std::nullopt;
      // Emptying pending_ here makes the following call return none.
      co_return std::exchange(pending_, {});
    }
    std::array<char, 8192> buffer;
    const auto read = co_await stream_.read_some(buffer);
    if (!read || *read == 0) ended_ = true;
    else pending_.append(buffer.data(), *read);
  }
}

boost::asio::awaitable<void> drain_lines(std::shared_ptr<LineReader> reader) {
  // A co_await in a loop's condition miscompiles with g++ 12.
  for (;;) {
    const auto line = co_await reader->next_line();
    if (!line) co_return;
  }
}

}  // namespace relay::simulator
