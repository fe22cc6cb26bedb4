#pragma once
// The pickers' commands: the Mac's windows that a chat can refer to, through the relay's window
// service, and the folders of the folder picker. None suspends its task or names a chat to check.
#include <nlohmann/json_fwd.hpp>

#include "core/window.hpp"
#include "relay/commands/outcome.hpp"
#include "store/directory.hpp"

namespace relay::windows {
class WindowService;
}

namespace relay::commands {

// Every window command's answer when the relay holds no window service (`windows` is null).
ApiError unavailable_windows();

Outcome list_windows(windows::WindowService* windows, const ClientCommand& command);
Outcome preview_window(windows::WindowService* windows, const ClientCommand& command);
// Always made as this Mac's reference: the source machine is left empty.
Outcome create_window_reference(windows::WindowService* windows, const ClientCommand& command);
Outcome request_window_accessibility(windows::WindowService* windows);
Outcome list_directories(const ClientCommand& command);

nlohmann::json window_permissions_json(const core::window::WindowPermissions& permissions);
// "parent" only when the folder has one, "hidden" only for a hidden folder.
nlohmann::json directory_listing_json(const store::directory::DirectoryListing& listing);

}  // namespace relay::commands
