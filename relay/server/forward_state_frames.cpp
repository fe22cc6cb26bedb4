#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pi/manager/rpc_manager.hpp"
#include "relay/hub/hub.hpp"
#include "relay/server/background_tasks.hpp"
#include "relay/server/lanes.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/topics.hpp"
#include "relay/state/transcripts.hpp"

namespace relay::server {

namespace {

namespace asio = boost::asio;
using pi::agentd::StateFrame;

constexpr std::string_view kTranscriptPrefix = "transcript:";
// The topics are spread over the lanes by their name: one chat's transcript is kept in step beside
// the others', and the directory's frames beside them all.
constexpr std::size_t kLanes = 8;
// A lane's frames are applied one by one; taking several from its queue at once saves its wake-ups.
constexpr std::size_t kTakenAtOnce = 64;

// A transcript no client follows any more stays given up: a frame that arrives after its last client
// left must not take the subscription up again for good.
bool still_wanted(state::Transcripts& transcripts, const std::string& topic) {
  if (!topic.starts_with(kTranscriptPrefix)) return true;
  const auto refs = transcripts.refs.lock();
  const auto found = refs->find(topic.substr(kTranscriptPrefix.size()));
  return found != refs->end() && found->second > 0;
}

asio::awaitable<void> apply_in_order(state::Sessions sessions, std::shared_ptr<Hub> hub, std::vector<StateFrame>& frames) {
  for (const auto& frame : frames) {
    co_await hub->make_room();
    if (auto message = sessions.directory->apply(frame))
      hub->broadcast({std::move(message->first), std::move(message->second)});
    if (sessions.topics->invalid(frame.topic) && still_wanted(*sessions.transcripts, frame.topic))
      (void)co_await sessions.rpc->subscribe(frame.topic);
  }
}

asio::awaitable<void> hand_on(base::async::UnboundedReceiver<StateFrame> frames, Lanes<StateFrame>& lanes) {
  while (auto frame = co_await frames.receive()) lanes.hand_on(std::move(*frame));
}

}  // namespace

asio::awaitable<void> forward_state_frames(state::Sessions sessions, std::shared_ptr<Hub> hub,
                                           base::async::UnboundedReceiver<StateFrame> frames) {
  // The executor is taken first: g++ 12 mishandles the temporaries of a full expression that awaits.
  const auto executor = co_await asio::this_coro::executor;
  Lanes<StateFrame> lanes(
      kLanes, kTakenAtOnce, [](const StateFrame& frame) -> const std::string& { return frame.topic; },
      [sessions, hub](std::vector<StateFrame>& taken) { return apply_in_order(sessions, hub, taken); }, executor);
  co_await lanes.run(hand_on(std::move(frames), lanes));
}

}  // namespace relay::server
