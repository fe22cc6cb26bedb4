#pragma once
// The relay's parts, made once at start-up (relay/server/assemble.hpp) and handed to the server, which
// gives each route, /ws command and background task the parts it uses. Nothing takes the whole: a
// signature names its parts, so its header includes little and its test builds little. Every part is
// only declared here; include the header of each part you use.
#include <memory>

#include "relay/state/features.hpp"
#include "relay/state/sessions.hpp"

namespace relay {
class Hub;
}

namespace relay::state {

class Access;
class AgentEvents;
struct LiveRuns;
struct Settings;

struct RelayState {
  std::shared_ptr<const Settings> settings;  // settings.hpp
  std::shared_ptr<Access> access;            // access.hpp: tokens, devices, capabilities, LAN, group
  std::shared_ptr<Hub> hub;                  // relay/hub/hub.hpp: the /ws clients
  std::shared_ptr<LiveRuns> live;            // live_runs.hpp: running turns and their questions
  std::shared_ptr<AgentEvents> events;       // agent_events.hpp: the daemon's events, for the server
  Sessions sessions;                         // sessions.hpp: the session manager and the relay's chats
  Features features;                         // features.hpp: the feature services
};

}  // namespace relay::state
