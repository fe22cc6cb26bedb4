#pragma once
// `setup_chrome`: after the user agrees, Node runs the agent daemon's installer for the Chrome helper
// and the standalone Pi extension ("install.mjs --pi --reveal" from the Resources), then the user is
// told how to load the extension. An installer that outlives its limit is stopped, with the programs it
// started, and reaped.
#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "app/commands/command.hpp"

namespace app::commands {

inline constexpr std::string_view kChromeInstaller = "agentd/chrome/install.mjs";

// What follows "Chrome setup failed. ": the first line of the installer's standard error that begins
// with "Error:", else the general advice.
std::string chrome_failure_reason(std::string_view standard_error);

boost::asio::awaitable<Answer> setup_chrome(Task call);

}  // namespace app::commands
