#pragma once
// The Browser card: the headless browser a chat's agent drives, running or installed.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "relay/connections/item.hpp"

namespace relay::browser {
class BrowserService;
}

namespace relay::connections {

// The card over the browser service's status for no chat ("browser", the running browser's product
// text, and "open", its chats with a page) and the browser found installed.
ConnectionItem browser_item(const nlohmann::json& status, const std::optional<std::filesystem::path>& installed);

// The card of this relay's browser service and this machine's installed browser.
ConnectionItem detect_browser(const browser::BrowserService& browser);

}  // namespace relay::connections
