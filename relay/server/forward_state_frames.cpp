#include <string>
#include <string_view>

#include "relay/server/background_tasks.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::server {

namespace {

constexpr std::string_view kTranscriptPrefix = "transcript:";

// A transcript no client follows any more stays given up: a frame that arrives after its last client
// left must not take the subscription up again for good.
bool still_wanted(state::RelayState& state, const std::string& topic) {
  if (!topic.starts_with(kTranscriptPrefix)) return true;
  const auto refs = state.transcript_refs.lock();
  const auto found = refs->find(topic.substr(kTranscriptPrefix.size()));
  return found != refs->end() && found->second > 0;
}

}  // namespace

boost::asio::awaitable<void> forward_state_frames(std::shared_ptr<state::RelayState> state,
                                                  base::async::UnboundedReceiver<pi::agentd::StateFrame> frames) {
  while (auto frame = co_await frames.receive()) {
    const auto topic = frame->topic;
    if (auto message = state->apply_agentd_state(*frame))
      state->hub->broadcast({std::move(message->first), std::move(message->second)});
    if (state->topic_invalid(topic) && still_wanted(*state, topic)) (void)co_await state->rpc->subscribe(topic);
  }
}

}  // namespace relay::server
