#pragma once
// What the commands that reach outside the page take from the build and the machine: the terminal, the
// Chrome helper's installer and its limit, and the update source. Tests put their fakes here.
#include <chrono>
#include <filesystem>

#include "app/updates/settings.hpp"
#include "mac/terminal/terminal.hpp"

namespace app::commands {

struct Settings {
  mac::terminal::Settings terminal;
  // Empty: agentd/chrome/install.mjs in the application's Resources.
  std::filesystem::path chrome_installer;
  std::chrono::milliseconds chrome_limit{10'000};
  updates::Settings updates = updates::build_settings();
};

}  // namespace app::commands
