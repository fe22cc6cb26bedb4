// The connector catalogue over a search path and a home folder of the test's own, so that the tools
// of this machine never decide what it says.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "relay/commands/mcp_answers.hpp"
#include "relay/connections/find_executable.hpp"
#include "relay/mcp/catalog.hpp"
#include "relay/mcp/settings.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

using nlohmann::json;

constexpr const char* kNoGmailClient =
    "Gmail signs in with a Google OAuth client of your own. Add it once; every inbox on this Mac uses it.";

class Catalog : public ::testing::Test {
 protected:
  Catalog() {
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(temp / "home");
    settings.search_path = (temp / "empty").string() + ":" + bin.string();
    settings.home = temp / "home";
  }

  static void touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
  }

  void install(const std::set<std::string>& tools) {
    for (const auto& tool : tools) touch(bin / tool);
  }

  const relay::mcp::McpConnector& connector(const relay::mcp::McpCatalog& catalog, std::size_t at) {
    return catalog.connectors.at(at);
  }

  test_support::TempDir temp;
  std::filesystem::path bin = temp / "bin";
  relay::mcp::Settings settings;
};

struct ToolCase {
  std::set<std::string> tools;
  relay::mcp::McpConnector basecamp;
  bool simulator_ready;
};

TEST_F(Catalog, EachConnectorSaysWhatTheToolsFoundAllow) {
  const ToolCase cases[] = {
      {{}, {"basecamp", false, "Installing it needs git and npm on this Mac.", ""}, false},
      {{"git", "basecamp"}, {"basecamp", false, "Installing it needs git and npm on this Mac.", ""}, false},
      {{"npm", "basecamp", "npx"}, {"basecamp", false, "Installing it needs git and npm on this Mac.", ""}, false},
      {{"git", "npm", "xcrun"},
       {"basecamp", true, "Its tools sign in through the Basecamp CLI, which is not on this Mac yet.",
        "brew install basecamp/tap/basecamp-cli && basecamp auth login"},
       false},
      {{"git", "npm", "basecamp", "npx", "xcrun"},
       {"basecamp", true, "Signs in through the Basecamp CLI on this Mac.", ""},
       true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(bin);
    std::filesystem::create_directories(bin);
    install(c.tools);
    const auto catalog = relay::mcp::catalog(std::nullopt, settings);
    std::vector<std::string> ids;
    for (const auto& entry : catalog.connectors) ids.push_back(entry.id);
    ASSERT_EQ(ids, (std::vector<std::string>{"gmail", "basecamp", "pelorin-hub", "ios-simulator"}));
    EXPECT_EQ(connector(catalog, 1), c.basecamp) << c.tools.size();
    EXPECT_EQ(connector(catalog, 3).ready, c.simulator_ready) << c.tools.size();
    EXPECT_FALSE(connector(catalog, 3).note.empty());
    EXPECT_EQ(connector(catalog, 0), (relay::mcp::McpConnector{"gmail", false, kNoGmailClient, ""}));
    EXPECT_EQ(catalog.google_client_id, "");
  }
}

TEST_F(Catalog, AFolderOrAFileThatIsNoToolDoesNotCount) {
  std::filesystem::create_directories(bin / "git");
  touch(bin / "npm");
  EXPECT_FALSE(relay::connections::find_executable("git", {}, settings.search_path.value()));
  EXPECT_EQ(relay::connections::find_executable("npm", {bin / "absent", temp / "home"}, settings.search_path.value()),
            bin / "npm");
  EXPECT_EQ(relay::connections::find_executable("git", {bin / "npm"}, ""), bin / "npm");
  EXPECT_EQ(relay::mcp::catalog(std::nullopt, settings).connectors.at(1).note,
            "Installing it needs git and npm on this Mac.");
}

TEST_F(Catalog, TheHubToolInTheHomeFolderWinsOverOneOnThePath) {
  const auto hub = relay::mcp::catalog(std::nullopt, settings).connectors.at(2);
  EXPECT_TRUE(hub.ready);
  EXPECT_EQ(hub.note,
            "Pelorin Agents is not installed on this Mac, so this adds the hub's read-only server and signs in in the "
            "browser.");
  EXPECT_FALSE(relay::mcp::hub_cli(settings));
  EXPECT_EQ(relay::mcp::hub_config(std::nullopt, settings),
            json({{"url", settings.hub_url},
                  {"oauth", {{"scope", "hub:read"}, {"clientRegistration", "dcr"}}},
                  {"description",
                   "Pelorin Agents Hub, read only: clients and groups, work items, tasks, runs, views, team and Macs."}}));

  install({"pelorin-hub"});
  EXPECT_EQ(relay::mcp::hub_cli(settings), bin / "pelorin-hub");
  const auto own = temp / "home" / ".local" / "bin" / "pelorin-hub";
  touch(own);
  EXPECT_EQ(relay::mcp::hub_cli(settings), own);
  EXPECT_EQ(relay::mcp::catalog(std::nullopt, settings).connectors.at(2).note,
            "Uses the account signed in to Pelorin Agents on this Mac.");
  const auto config = relay::mcp::hub_config(own, settings);
  EXPECT_EQ(config.at("command"), own.string());
  EXPECT_EQ(config.at("args"), json({"mcp"}));
  EXPECT_FALSE(config.contains("url"));
}

TEST_F(Catalog, ASavedGoogleClientMakesGmailReadyAndOnlyItsIdIsWritten) {
  const auto catalog = relay::mcp::catalog(std::string("id-1.apps.googleusercontent.com"), settings);
  EXPECT_EQ(catalog.connectors.at(0), (relay::mcp::McpConnector{"gmail", true, "", ""}));
  const auto written = relay::commands::mcp_catalog_json(catalog);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->at("googleClientId"), "id-1.apps.googleusercontent.com");
  EXPECT_EQ(written->at("connectors").at(0), json({{"id", "gmail"}, {"ready", true}}));
  EXPECT_EQ(written->at("connectors").at(1),
            json({{"id", "basecamp"}, {"ready", false}, {"note", "Installing it needs git and npm on this Mac."}}));
}

}  // namespace
