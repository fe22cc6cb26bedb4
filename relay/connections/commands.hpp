#pragma once
// The commands of the cards' buttons, written once: the cards show them and the action route runs
// them, and that route takes a command from nowhere but `action_command`.
#include <optional>
#include <string>
#include <string_view>

namespace relay::connections {

inline constexpr std::string_view kBoatInstall = "curl -fsSL https://boat.dev/install | sh";
inline constexpr std::string_view kBoatSignIn = "boat login";
inline constexpr std::string_view kPiUpdate = "pi update";
inline constexpr std::string_view kPiInstall = "curl -fsSL https://pi.pelorin.sh/install.sh | sh";

// The command of a card's action, ids compared exactly; none for the link buttons and every other pair.
std::optional<std::string> action_command(std::string_view connection, std::string_view action);

}  // namespace relay::connections
