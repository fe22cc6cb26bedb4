#pragma once
// The answers for chats that run in a container: only "abort" does anything (it stops the chat's
// containers with the container tool); the chat is read-only here otherwise.
#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "relay/commands/outcome.hpp"

namespace relay::commands {

// The listed names, in listing order, that are the container's name or its name followed by "-c" and
// decimal digits.
std::vector<std::string> container_names(std::string_view listing, const core::session::ContainerInfo& container);

boost::asio::awaitable<Outcome> container_command(const std::vector<std::filesystem::path>& container_tools,
                                                  const ClientCommand& command, core::session::ContainerInfo container);

}  // namespace relay::commands
