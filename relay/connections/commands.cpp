/*
 * Maps a card id and an action id to the shell command behind the button, from a fixed table.
 */
#include "relay/connections/commands.hpp"

namespace relay::connections {

namespace {

struct Row {
  std::string_view connection;
  std::string_view action;
  std::string_view command;
};

constexpr Row kCommands[] = {
    {"boat", "install", kBoatInstall},
    {"boat", "sign_in", kBoatSignIn},
    {"pi", "update", kPiUpdate},
    {"pi", "install", kPiInstall},
};

}  // namespace

// Both ids must match, since "install" stands in the table for two cards. The result is an owned
// copy.
std::optional<std::string> action_command(std::string_view connection, std::string_view action) {
  for (const auto& row : kCommands) {
    if (row.connection == connection && row.action == action) return std::string(row.command);
  }
  return std::nullopt;
}

}  // namespace relay::connections
