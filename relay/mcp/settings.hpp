#pragma once
// Where the MCP catalogue looks for tools, and the outside addresses that the MCP commands hand the
// agent daemon. Each is a setting so that a machine's own tools and the real hosts never decide a test.
#include <filesystem>
#include <optional>
#include <string>

namespace relay::mcp {

struct Settings {
  // The folders searched for tools, in PATH form; none: the child processes' PATH.
  std::optional<std::string> search_path;
  // The folder whose .local/bin may hold the hub tool; none: this user's home folder.
  std::optional<std::filesystem::path> home;
  // The hub's MCP endpoint, used when no hub tool is installed.
  std::string hub_url = "https://agents.pelorin.app/mcp";
  // The Basecamp plug-in's git source. It names a commit, not a branch, so that what the agent
  // daemon installs cannot change under the same name.
  std::string basecamp_plugin_source =
      "https://github.com/pelorin-agents/basecamp-plugin.git#3f6c2a9e8b1d4c7f5a0e2b9d6c3f1a8e4b7d2c05";
};

// The folders searched for tools, as `settings` or this process chooses them.
std::string search_path(const Settings& settings);
// The home folder of the hub tool's candidate path, when there is one.
std::optional<std::filesystem::path> home(const Settings& settings);

}  // namespace relay::mcp
