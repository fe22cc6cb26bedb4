#pragma once
// Connecting this machine to the OpenCode services: the agent daemon keeps the keys and the model
// scope, the relay checks a new key with the service before handing it over, and every command
// answers the resulting status. Keys pass through these commands; none is logged or answered.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "relay/commands/outcome.hpp"
#include "relay/state/sessions.hpp"

namespace relay::state {
struct Settings;
}

namespace relay::commands {

boost::asio::awaitable<std::expected<nlohmann::json, ApiError>> opencode_status(const state::Sessions& sessions);
// Adds "provider" and "requestId" ("<request>:scope:<change>:<provider>") to the change object and
// sends it to the daemon.
boost::asio::awaitable<std::expected<void, ApiError>> scope_provider(const state::Sessions& sessions,
                                                                     nlohmann::json change, std::string provider,
                                                                     std::string request);

boost::asio::awaitable<Outcome> opencode_status_command(const state::Sessions& sessions);
boost::asio::awaitable<Outcome> opencode_connect(const state::Sessions& sessions, const state::Settings& settings,
                                                 ClientCommand command);
boost::asio::awaitable<Outcome> opencode_set_models(const state::Sessions& sessions, ClientCommand command);
boost::asio::awaitable<Outcome> opencode_disconnect(const state::Sessions& sessions, ClientCommand command);

}  // namespace relay::commands
