/*
 * Holds two receivers until they are taken: each take swaps in nullopt under that receiver's own
 * lock, so of two callers racing for one, the first gets it and the second gets nullopt.
 */
#include "relay/state/agent_events.hpp"

namespace relay::state {

AgentEvents::AgentEvents(base::async::UnboundedReceiver<AgentEvent> events,
                         base::async::UnboundedReceiver<pi::agentd::StateFrame> state_events)
    : events_("events", std::move(events)), state_events_("state events", std::move(state_events)) {}

std::optional<base::async::UnboundedReceiver<AgentEvent>> AgentEvents::take_events() {
  return std::exchange(*events_.lock(), std::nullopt);
}

std::optional<base::async::UnboundedReceiver<pi::agentd::StateFrame>> AgentEvents::take_state_events() {
  return std::exchange(*state_events_.lock(), std::nullopt);
}

}  // namespace relay::state
