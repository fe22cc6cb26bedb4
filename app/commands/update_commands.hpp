#pragma once
// `check_update`: null when nothing newer is offered, else the offer {version, currentVersion, notes}.
// `install_update`: the installation with its restart; null once the application is restarting.
#include <boost/asio/awaitable.hpp>

#include "app/commands/command.hpp"

namespace app::commands {

boost::asio::awaitable<Answer> check_update(Task call);
boost::asio::awaitable<Answer> install_update(Task call);

}  // namespace app::commands
