#pragma once
// Opens a chat's agent session for a command, one opener per chat at a time, with the capability the
// chat's routes will accept.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "pi/manager/items.hpp"
#include "relay/error.hpp"
#include "relay/state/sessions.hpp"

namespace relay::state {
class Capabilities;
}

namespace relay::commands {

inline constexpr std::string_view kStillOnPreviousVersion =
    "This chat is still finishing on the previous version of pelorin sh. It opens here as soon as that agent is done.";

boost::asio::awaitable<std::expected<std::shared_ptr<pi::manager::AgentSession>, ApiError>> open_session(
    const state::Sessions& sessions, state::Capabilities& capabilities, std::string session_id);

}  // namespace relay::commands
