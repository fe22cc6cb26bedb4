/*
 * Builds the fixed list of connectors from the saved Google client ID and from which command-line
 * tools can be found, and separately the configuration of the hub server. A connector that is not
 * ready stays in the list with a note, so a client can show what it needs. hub_cli serves both
 * parts: it picks the hub's note, and hub_config takes a path such as it returns.
 */
#include "relay/mcp/catalog.hpp"

#include <nlohmann/json.hpp>

#include "base/text/utf8.hpp"
#include "relay/connections/find_executable.hpp"
#include "relay/gmail/service.hpp"

namespace relay::mcp {

namespace {

bool found(const char* tool, const Settings& settings) {
  return connections::find_executable(tool, {}, search_path(settings)).has_value();
}

McpConnector gmail(const std::optional<std::string>& google_client_id) {
  // Readiness rests on the saved ID alone; no tool is looked for.
  if (google_client_id) return {"gmail", true, "", ""};
  return {"gmail", false,
          "Gmail signs in with a Google OAuth client of your own. Add it once; every inbox on this Mac uses it.", ""};
}

McpConnector basecamp(const Settings& settings) {
  // git and npm alone decide readiness. The CLI changes just the note and the fix: with all three
  // there is no fix, without the CLI a brew command.
  if (!found("git", settings) || !found("npm", settings)) {
    return {"basecamp", false, "Installing it needs git and npm on this Mac.", ""};
  }
  if (found("basecamp", settings)) return {"basecamp", true, "Signs in through the Basecamp CLI on this Mac.", ""};
  return {"basecamp", true, "Its tools sign in through the Basecamp CLI, which is not on this Mac yet.",
          "brew install basecamp/tap/basecamp-cli && basecamp auth login"};
}

McpConnector hub(const Settings& settings) {
  // Ready either way, as the hub is reached by its URL when the tool is absent.
  if (hub_cli(settings)) return {"pelorin-hub", true, "Uses the account signed in to Pelorin Agents on this Mac.", ""};
  return {"pelorin-hub", true,
          "Pelorin Agents is not installed on this Mac, so this adds the hub's read-only server and signs in in the "
          "browser.",
          ""};
}

McpConnector simulator(const Settings& settings) {
  // Finding xcrun does not prove a full Xcode or a simulator runtime, hence the note even when
  // ready.
  const bool ready = found("npx", settings) && found("xcrun", settings);
  return {"ios-simulator", ready,
          "The first connection downloads XcodeBuildMCP from npm. Select a full Xcode installation and install an iOS "
          "Simulator runtime in Xcode Settings.",
          ""};
}

}  // namespace

McpCatalog catalog(const std::optional<std::string>& google_client_id, const Settings& settings) {
  return {{gmail(google_client_id), basecamp(settings), hub(settings), simulator(settings)},
          google_client_id.value_or("")};
}

McpCatalog catalog(gmail::GmailService& gmail, const Settings& settings) {
  const auto client = gmail.client();
  return catalog(client ? std::optional(client->client_id) : std::nullopt, settings);
}

std::optional<std::filesystem::path> hub_cli(const Settings& settings) {
  std::vector<std::filesystem::path> candidates;
  // With no home folder the candidates stay empty and just the search path counts.
  if (const auto folder = home(settings)) candidates.push_back(*folder / ".local" / "bin" / "pelorin-hub");
  auto tool = connections::find_executable("pelorin-hub", candidates, search_path(settings));
  if (tool && !base::text::is_valid_utf8(tool->native())) return std::nullopt;
  return tool;
}

nlohmann::json hub_config(const std::optional<std::filesystem::path>& hub_tool, const Settings& settings) {
  if (hub_tool) {
    // The path becomes JSON text, and serialising text that is not UTF-8 throws by default, so
    // pass a path that hub_cli has let through.
    return {{"command", hub_tool->string()},
            {"args", {"mcp"}},
            {"description",
             "Pelorin Agents Hub, as the account signed in to Pelorin Agents on this Mac: clients and groups, work "
             "items, tasks, runs, views, team and Macs."}};
  }
  return {{"url", settings.hub_url},
          {"oauth", {{"scope", "hub:read"}, {"clientRegistration", "dcr"}}},
          {"description", "Pelorin Agents Hub, read only: clients and groups, work items, tasks, runs, views, team and Macs."}};
}

}  // namespace relay::mcp
