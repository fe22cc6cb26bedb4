#pragma once
// The script that a terminal window runs for a card's command: it shows the command as if typed, runs
// it in the user's login shell and says how it ended. Every script gets a new owner-only folder of
// its own, so two quick clicks never share a file; the relay never removes them.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "relay/connections/error.hpp"

namespace relay::connections {

struct Settings;

std::string script_text(std::string_view command);

// TMPDIR when it is set, else /tmp.
std::filesystem::path temporary_folder();

// Makes "pelorin-sh-<random UUID>" (0700) in `temporary` and writes "<connection>-<action>.command"
// (0700) there. Blocking. Fails with the folder's store error, the system's error of the write or of
// the permissions, or the random source's. Call it only with ids that the command table knows.
std::expected<std::filesystem::path, ConnectionsError> write_script(const std::filesystem::path& temporary,
                                                                    std::string_view connection,
                                                                    std::string_view action, std::string_view command);

// Writes the command's script in the temporary folder and asks a terminal to run it. Blocking.
std::expected<void, ConnectionsError> open_in_terminal(const Settings& settings, std::string_view connection,
                                                       std::string_view action, std::string_view command);

}  // namespace relay::connections
