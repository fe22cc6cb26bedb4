#include "relay/server/resubscribe_topics.hpp"

#include <string>
#include <vector>

#include "relay/state/relay_state.hpp"

namespace relay::server {

boost::asio::awaitable<void> resubscribe_topics(std::shared_ptr<state::RelayState> state) {
  (void)co_await state->rpc->subscribe(std::string("directory"));
  std::vector<std::string> followed;
  {
    const auto refs = state->transcript_refs.lock();
    for (const auto& [session_id, count] : *refs) {
      if (count > 0) followed.push_back(session_id);
    }
  }
  // Each chat checks its references again under its topic lock: a client may have left meanwhile.
  for (auto& session_id : followed) co_await state->resubscribe_transcript(std::move(session_id));
}

}  // namespace relay::server
