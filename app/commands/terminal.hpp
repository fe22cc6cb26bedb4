#pragma once
// `open_terminal` (machineId, sessionId): the working folder of a chat of this Mac in a terminal. The
// machine is checked against the group view before the chat list is fetched; the folder must be
// absolute and a folder (links followed). A chat in a container still opens its `cwd` as it is.
#include <boost/asio/awaitable.hpp>

#include "app/commands/command.hpp"

namespace app::commands {

boost::asio::awaitable<Answer> open_terminal(Task call);

}  // namespace app::commands
