#pragma once
// The two channels on which the agent daemon and previous-version hosts hand the relay their events
// and state frames; the relay server takes each receiver once, for the task that reads it.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/async/unbounded_channel.hpp"
#include "pi/agentd/records.hpp"
#include "relay/state/locked.hpp"

namespace relay::state {

// An event of the agent daemon or of a previous-version host: the chat ("" for none) and the event.
using AgentEvent = std::pair<std::string, nlohmann::json>;

class AgentEvents {
 public:
  AgentEvents(base::async::UnboundedReceiver<AgentEvent> events,
              base::async::UnboundedReceiver<pi::agentd::StateFrame> state_events);

  // None once taken.
  std::optional<base::async::UnboundedReceiver<AgentEvent>> take_events();
  std::optional<base::async::UnboundedReceiver<pi::agentd::StateFrame>> take_state_events();

 private:
  Locked<std::optional<base::async::UnboundedReceiver<AgentEvent>>> events_{"events"};
  Locked<std::optional<base::async::UnboundedReceiver<pi::agentd::StateFrame>>> state_events_{"state events"};
};

}  // namespace relay::state
