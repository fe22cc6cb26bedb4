#pragma once
// The commands of the HUD panels: opening one chat in a panel (app/hud/open_hud.hpp), closing the panel
// of a machine's chat, and listing the open panels. Failures answer the panel manager's text.
#include <boost/asio/awaitable.hpp>

#include "app/commands/command.hpp"

namespace app::commands {

boost::asio::awaitable<Answer> open_hud(Task call);
Answer close_hud(AtOnce& call);
Answer hud_windows(AtOnce& call);

}  // namespace app::commands
