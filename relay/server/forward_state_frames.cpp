#include <string>
#include <string_view>

#include "pi/manager/rpc_manager.hpp"
#include "relay/hub/hub.hpp"
#include "relay/server/background_tasks.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/topics.hpp"
#include "relay/state/transcripts.hpp"

namespace relay::server {

namespace {

constexpr std::string_view kTranscriptPrefix = "transcript:";

// A transcript no client follows any more stays given up: a frame that arrives after its last client
// left must not take the subscription up again for good.
bool still_wanted(state::Transcripts& transcripts, const std::string& topic) {
  if (!topic.starts_with(kTranscriptPrefix)) return true;
  const auto refs = transcripts.refs.lock();
  const auto found = refs->find(topic.substr(kTranscriptPrefix.size()));
  return found != refs->end() && found->second > 0;
}

}  // namespace

boost::asio::awaitable<void> forward_state_frames(state::Sessions sessions, std::shared_ptr<Hub> hub,
                                                  base::async::UnboundedReceiver<pi::agentd::StateFrame> frames) {
  while (auto frame = co_await frames.receive()) {
    co_await hub->make_room();
    const auto topic = frame->topic;
    if (auto message = sessions.directory->apply(*frame))
      hub->broadcast({std::move(message->first), std::move(message->second)});
    if (sessions.topics->invalid(topic) && still_wanted(*sessions.transcripts, topic))
      (void)co_await sessions.rpc->subscribe(topic);
  }
}

}  // namespace relay::server
