#pragma once
// Opens one chat in a HUD panel: the panel shows the front end of the relay of the chat's own machine
// (this Mac or a peer of its group), reached with a one-time ticket of route "hud" that the command
// asks that relay for with the machine's key. The key is a secret (for this Mac, the relay master key),
// so the ticket request goes out as the peer calls do: no proxy, no redirect, 15 s.
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/hud/records.hpp"
#include "mac/hud/hud_panels.hpp"

namespace app::desktop {
class Backend;
}

namespace app::hud {

// "<base>/?hud=1&session=…&machine=…&hudKey=…&ticket=…", each value encoded.
std::string panel_address(std::string_view base, std::string_view session_id, std::string_view machine_id,
                          std::string_view ticket);

boost::asio::awaitable<std::expected<mac::hud::HudWindow, std::string>> open_hud(
    std::shared_ptr<desktop::Backend> backend, std::shared_ptr<mac::hud::HudPanels> panels,
    HudOpenRequestRecord request);

}  // namespace app::hud
