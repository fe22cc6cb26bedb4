#pragma once
// `open_link_window` (url): a web link from a chat in the one "link-viewer" window, a child of the main
// window. The address is vetted before the window opens or is reused, and the window's filter vets every
// later navigation with the relay port of its creation.
#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "app/commands/command.hpp"
#include "mac/gui/window.hpp"

namespace app::commands {

inline constexpr std::string_view kLinkWindow = "link-viewer";
inline constexpr std::string_view kLinkWindowTitle = "pelorin sh \u2014 Link";

mac::gui::WindowOptions link_window_options(const std::string& url, std::uint16_t relay_port);

boost::asio::awaitable<Answer> open_link_window(Task call);

}  // namespace app::commands
