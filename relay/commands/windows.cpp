/*
 * Answers the window and folder pickers by calling a service or the store and turning the result
 * into JSON. Each window command first checks for a null service, then passes on the service's
 * error unchanged or shapes its value. The folder listing needs no window service, and its store
 * error is converted to an ApiError.
 */
#include "relay/commands/windows.hpp"

#include <utility>

#include "relay/windows/service.hpp"

namespace relay::commands {

ApiError unavailable_windows() { return ApiError::bad_request("window references are unavailable on this Mac"); }

// The client's request_permission flag goes straight to the service. Permissions are part of the
// answer beside the windows, so an empty list can be told from a missing permission.
Outcome list_windows(windows::WindowService* windows, const ClientCommand& command) {
  if (!windows) return std::unexpected(unavailable_windows());
  auto listed = windows->list(command.request_permission);
  if (!listed) return std::unexpected(std::move(listed.error()));
  auto found = nlohmann::json::array();
  for (const auto& window : listed->windows) found.push_back(core::window::to_value(window));
  return nlohmann::json{{"permissions", window_permissions_json(listed->permissions)}, {"windows", std::move(found)}};
}

Outcome preview_window(windows::WindowService* windows, const ClientCommand& command) {
  if (!windows) return std::unexpected(unavailable_windows());
  auto preview = windows->preview(command.window_id);
  if (!preview) return std::unexpected(std::move(preview.error()));
  return nlohmann::json{{"preview", std::move(*preview)}};
}

Outcome create_window_reference(windows::WindowService* windows, const ClientCommand& command) {
  if (!windows) return std::unexpected(unavailable_windows());
  auto created = windows->create_reference(command.session_id, "", command.window_id);
  if (!created) return std::unexpected(std::move(created.error()));
  auto answer = core::window::to_value(created->reference);
  // The preview is added to the reference's own members, not nested around them. The check matters
  // because indexing a JSON array, string or number by key throws.
  if (answer.is_object()) answer["preview"] = std::move(created->preview);
  return answer;
}

// The permissions are the whole answer here, whereas list_windows puts them under "permissions".
Outcome request_window_accessibility(windows::WindowService* windows) {
  if (!windows) return std::unexpected(unavailable_windows());
  return window_permissions_json(windows->request_accessibility());
}

Outcome list_directories(const ClientCommand& command) {
  auto listing = store::directory::list_directories(command.cwd);
  if (!listing) return std::unexpected(ApiError::from(listing.error()));
  return directory_listing_json(*listing);
}

nlohmann::json window_permissions_json(const core::window::WindowPermissions& permissions) {
  return core::window::to_value(permissions);
}

// Optional members are left out rather than sent as false or empty, so a reader must take absence
// as the default. A visible folder yields only "name" and "path"; a listing with an empty parent
// yields only "path" and "directories".
nlohmann::json directory_listing_json(const store::directory::DirectoryListing& listing) {
  auto directories = nlohmann::json::array();
  for (const auto& entry : listing.directories) {
    nlohmann::json item = {{"name", entry.name}, {"path", entry.path}};
    if (entry.hidden) item["hidden"] = true;
    directories.push_back(std::move(item));
  }
  nlohmann::json answer = {{"path", listing.path}, {"directories", std::move(directories)}};
  if (!listing.parent.empty()) answer["parent"] = listing.parent;
  return answer;
}

}  // namespace relay::commands
