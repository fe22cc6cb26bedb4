#pragma once
// Adding an OpenAI-compatible server's models to the agent: one command asks the server for its model
// list, the other saves the chosen models as a provider in the agent daemon's model configuration.
// The endpoint's API key goes only into the requests' Authorization header and the saved
// configuration; no answer and no log line carries it.
#include <boost/asio/awaitable.hpp>

#include "relay/commands/outcome.hpp"
#include "relay/state/sessions.hpp"
#include "relay/state/timings.hpp"

namespace relay::commands {

inline constexpr std::size_t kDiscoveredModelsMax = 2000;

boost::asio::awaitable<Outcome> discover_model_endpoint(const state::Timings& timings, ClientCommand command);
boost::asio::awaitable<Outcome> save_model_endpoint(const state::Sessions& sessions, ClientCommand command);

}  // namespace relay::commands
