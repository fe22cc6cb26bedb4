#pragma once
// The ready-made connectors a client offers for adding as MCP servers, each with whether it can be
// added on this machine now and what to tell the user; and the hub server's configuration.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "relay/mcp/settings.hpp"

namespace relay::gmail {
class GmailService;
}

namespace relay::mcp {

struct McpConnector {
  std::string id;
  bool ready = false;
  std::string note;  // empty: nothing to say
  std::string fix;   // a shell command the user can run; empty: none
  bool operator==(const McpConnector&) const = default;
};

struct McpCatalog {
  std::vector<McpConnector> connectors;  // gmail, basecamp, pelorin-hub, ios-simulator
  std::string google_client_id;          // the saved client's ID, or empty; never its secret
  bool operator==(const McpCatalog&) const = default;
};

// The catalogue for a saved Google OAuth client ID (if any) and the tools found by `settings`.
// Looks at the file system; never fails.
McpCatalog catalog(const std::optional<std::string>& google_client_id, const Settings& settings);
// The same for the relay: its saved Gmail client (which may ask the secret store) and its settings.
McpCatalog catalog(gmail::GmailService& gmail, const Settings& settings);

// The hub tool: ~/.local/bin/pelorin-hub wins over one on the search path. A path that is not UTF-8
// could not travel to the agent daemon, so such a tool counts as absent.
std::optional<std::filesystem::path> hub_cli(const Settings& settings);
// The installed tool's own server when there is one, else the hub's read-only endpoint signed in
// through the browser.
nlohmann::json hub_config(const std::optional<std::filesystem::path>& hub_tool, const Settings& settings);

}  // namespace relay::mcp
