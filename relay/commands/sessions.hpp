#pragma once
// The commands that make new chats: an empty chat in a working directory, or a branch of an existing
// chat at one of its transcript entries.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <string>

#include "relay/commands/outcome.hpp"
#include "relay/state/sessions.hpp"

namespace relay::state {
class Capabilities;
}

namespace relay::commands {

boost::asio::awaitable<Outcome> create_session(const state::Sessions& sessions, state::Capabilities& capabilities,
                                               ClientCommand command);
boost::asio::awaitable<Outcome> fork_session(const state::Sessions& sessions, ClientCommand command);

// The absolute directory the text names: "~" and "~/…" are read in the home folder, other relative
// texts in the current directory.
std::expected<std::filesystem::path, ApiError> validate_working_directory(const std::string& text);

}  // namespace relay::commands
