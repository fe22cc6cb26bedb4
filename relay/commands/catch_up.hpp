#pragma once
// Catches a client that starts watching a chat up on what it missed: the agent's open questions, then
// the turn in progress (its start, the message so far, the blocks that ended, the running tools).
#include <string>

#include <string>

namespace relay {
class Hub;
}
namespace relay::state {
struct LiveRuns;
}

namespace relay::commands {

class Connection;

void send_catch_up(Hub& hub, state::LiveRuns& live, const Connection& connection, const std::string& session_id);

}  // namespace relay::commands
