/*
 * Reads a host's lines in a loop and sorts them by their first byte, handing the rest of the line
 * to the agent or, for error output, straight to the sink as a notice.
 */
#include "relay/legacy_hosts/host_output.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace relay::legacy_hosts {
namespace {

// Ends the agent's waiting requests when the reader ends, by the host's exit or by being dropped.
struct WaitersDropped {
  Agent& agent;
  ~WaitersDropped() { agent.drop_waiters(); }
};

void on_stderr(const Agent& agent, const pi::EventSink& sink, std::string_view payload) {
  // The JSON library's dump() throws on text that is not UTF-8, so stray bytes are replaced before
  // the notice is built.
  const std::string text = base::text::decode_utf8_lossy(payload);
  const std::string_view message = base::text::trim_white_space(text);
  if (message.empty() || !sink) return;
  sink(agent.session_id(), nlohmann::json{{"message", message}, {"type", "relay_stderr"}});
}

}  // namespace

boost::asio::awaitable<void> read_host_output(HostReader reader, std::shared_ptr<Agent> agent, pi::EventSink sink) {
  const WaitersDropped ending{*agent};
  for (;;) {
    auto read = co_await reader.read_line();
    // A blank line still holds its newline, so an empty string here can only mean the end of the
    // stream.
    if (!read || read->empty()) co_return;
    const std::string_view line = without_line_end(*read);
    if (line.empty()) continue;
    const std::string_view payload = line.substr(1);
    switch (line.front()) {
      case 'o':
        agent->on_stdout(sink, payload);
        break;
      case 'e':
        on_stderr(*agent, sink, payload);
        break;
      case 'x':
        co_return;
      default:
        break;
    }
  }
}

}  // namespace relay::legacy_hosts
