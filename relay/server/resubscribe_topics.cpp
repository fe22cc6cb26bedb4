#include "relay/server/resubscribe_topics.hpp"

#include <string>
#include <vector>

#include "pi/manager/rpc_manager.hpp"
#include "relay/state/transcripts.hpp"

namespace relay::server {

boost::asio::awaitable<void> resubscribe_topics(state::Sessions sessions) {
  (void)co_await sessions.rpc->subscribe(std::string("directory"));
  std::vector<std::string> followed;
  {
    const auto refs = sessions.transcripts->refs.lock();
    for (const auto& [session_id, count] : *refs) {
      if (count > 0) followed.push_back(session_id);
    }
  }
  // Each chat checks its references again under its topic lock: a client may have left meanwhile.
  for (auto& session_id : followed) co_await sessions.transcripts->resubscribe(std::move(session_id));
}

}  // namespace relay::server
