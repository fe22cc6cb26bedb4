// The MCP commands with the real agent daemon: it keeps the servers added through the relay in its
// own owner-only files, lists them with each folder's switches, and records a plug-in without
// fetching or running anything.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "relay/gmail/service.hpp"
#include "relay/mcp/settings.hpp"
#include "tests/relay/socket_fixture.hpp"

namespace {

using nlohmann::json;
using socket_test::ask;
using socket_test::SocketRelay;

// Runs the MCP commands over one WebSocket client and follows their effect into the daemon's
// files. The helpers stack up: data expects success and unwraps what answer returns, answer stamps
// the folder and a request ID before asking, and server picks one entry out of a listing. The
// tests share nothing, as each gets a new relay, but inside a test the order counts, because later
// steps rely on servers added earlier.
class McpWithDaemon : public ::testing::Test {
 protected:
  McpWithDaemon() {
    // The second folder has to exist before a command names it, since the relay refuses a cwd that
    // is absent.
    std::filesystem::create_directories(other);
    socket_test::skip_first_messages(client);
  }

  // Takes the command by value, so the stamped members stay out of the caller's copy. The IDs run
  // r1, r2 and so on within one test.
  json answer(json command, const std::filesystem::path& cwd) {
    command["cwd"] = cwd.string();
    command["requestId"] = "r" + std::to_string(++sent);
    return ask(client, command);
  }

  // Uses EXPECT because ASSERT cannot return from a function with a result. After a failed answer
  // the caller may get null, and its next at() throws.
  json data(const json& command, const std::filesystem::path& cwd) {
    const auto answered = answer(command, cwd);
    EXPECT_TRUE(answered.value("ok", false)) << answered.dump();
    return answered.value("data", json());
  }

  // The pointer leads into the given listing, so it is good only while that listing lives
  // unchanged. An absent name gives nullptr.
  static const json* server(const json& listing, const std::string& name) {
    for (const auto& entry : listing.at("servers"))
      if (entry.value("name", "") == name) return &entry;
    return nullptr;
  }

  int sent = 0;
  // The relay is declared ahead of the paths and the client because their initializers use it.
  SocketRelay relay;
  std::filesystem::path folder = relay.temp().path();
  std::filesystem::path other = relay.temp() / "other";
  test_support::http::WsClient client = relay.open();
};

TEST_F(McpWithDaemon, AddedServersAreListedAndEachFolderKeepsItsOwnSwitches) {
  EXPECT_EQ(data({{"type", "mcp_servers"}}, folder).at("servers"), json::array());
  const auto added = data({{"type", "mcp_add"}, {"connector", "custom"}, {"name", "Local Tools"},
                           {"transport", R"(node "/opt/my server.js" --stdio)"}},
                          folder);
  EXPECT_EQ(added.at("name"), "local_tools");
  const auto* local = server(added.at("listing"), "local_tools");
  ASSERT_NE(local, nullptr) << added.dump();
  EXPECT_EQ(local->at("transport"), "stdio");
  EXPECT_EQ(local->at("enabled"), true);
  EXPECT_EQ(data({{"type", "mcp_add"}, {"connector", "custom"}, {"name", "web"}, {"transport", "https://mcp.example.test"}},
                 folder)
                .at("name"),
            "web");

  // The blanks around the name are trimmed, so this reaches the same server.
  auto listing = data({{"type", "mcp_set_enabled"}, {"name", " local_tools "}, {"enabled", false}}, folder);
  EXPECT_EQ(server(listing, "local_tools")->at("enabled"), false);
  listing = data({{"type", "mcp_set_access"}, {"name", "local_tools"}, {"access", {{"write", "ask"}}},
                  {"newToolsAccess", "off"}},
                 folder);
  // The access for new tools comes back as approvalDefault, and the access of one tool as that
  // tool's approval.
  EXPECT_EQ(server(listing, "local_tools")->at("approvalDefault"), "off");
  EXPECT_EQ(server(listing, "local_tools")->at("tools").at(0).at("approval"), "ask");
  EXPECT_EQ(server(data({{"type", "mcp_servers"}}, other), "local_tools")->at("enabled"), true)
      << "another folder keeps its own switches";

  // Goes through answer, because data would count the refusal as a failure.
  EXPECT_EQ(answer({{"type", "mcp_remove"}, {"name", "nothing"}}, folder).value("error", ""),
            "MCP server nothing not found");
  listing = data({{"type", "mcp_remove"}, {"name", "web"}}, folder);
  EXPECT_EQ(server(listing, "web"), nullptr);
  EXPECT_NE(server(listing, "local_tools"), nullptr);

  const auto files = relay.daemon_environment().support() / "agentd" / "mcp";
  struct stat info{};
  ASSERT_EQ(::stat(files.c_str(), &info), 0);
  // The mask cuts off the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(files)) {
    if (!entry.is_regular_file()) continue;
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
    ++seen;
  }
  // Without a least count, an empty folder would pass the loop unchecked.
  EXPECT_GE(seen, 2u) << "the servers and a folder's switches";
}

TEST_F(McpWithDaemon, ConnectorsAreNamedClearOfEachOtherAndThePluginIsOnlyRecorded) {
  // Adding gmail is refused until a Google client is set.
  ASSERT_TRUE(relay.state().features.gmail->set_client("id.apps.googleusercontent.com", "secret"));
  EXPECT_EQ(data({{"type", "mcp_add"}, {"connector", "gmail"}}, folder).at("name"), "gmail");
  EXPECT_EQ(data({{"type", "mcp_add"}, {"connector", "gmail"}}, folder).at("name"), "gmail_2");

  const auto plugin = data({{"type", "mcp_add"}, {"connector", "basecamp"}}, folder);
  EXPECT_EQ(plugin.at("name"), "basecamp");
  const auto* basecamp = server(plugin.at("listing"), "basecamp");
  ASSERT_NE(basecamp, nullptr);
  EXPECT_EQ(basecamp->at("state"), "not_connected");
  const auto source = relay::mcp::Settings{}.basecamp_plugin_source;
  EXPECT_EQ(basecamp->at("target"), source);
  // The version is what follows the # in the source, so a source ending in #v1 would give v1.
  EXPECT_EQ(basecamp->at("plugin").at("version"), source.substr(source.find('#') + 1));

  EXPECT_EQ(data({{"type", "mcp_add"}, {"connector", "ios-simulator"}}, folder).at("name"), "wendric-pi");
  EXPECT_TRUE(data({{"type", "mcp_login"}, {"name", "gmail"}}, folder).is_object());
  // Even straight after mcp_login, completing is refused here with an error that names the server.
  EXPECT_EQ(answer({{"type", "mcp_complete_login"}, {"name", "gmail"}, {"redirect_url", "http://127.0.0.1/x"}}, folder)
                .value("error", ""),
            "no sign-in of MCP server gmail is waiting");
}

}  // namespace
