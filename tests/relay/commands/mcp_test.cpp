// The MCP commands against an agent daemon in this process: the checks in their order, the exact
// requests, the listing after each change, the names given to added servers, and the replies that
// the sign-in commands pass on.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/gmail/server_config.hpp"
#include "relay/gmail/service.hpp"
#include "relay/mcp/settings.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/pi/fake_daemon_fixture.hpp"

namespace {

using manager_test::calls_of;
using manager_test::failure;
using manager_test::result;
using nlohmann::json;
using socket_test::ask;
using socket_test::SocketRelay;

// Sends commands through a relay whose daemon is scripted, then checks both the answer to the
// client and the requests the daemon received. The fixture's handler replies from members that a
// test can change, and each mcp.add extends the known names, so one add affects how the next is
// named. Methods without a reply of their own echo their parameters, which lets a test read a
// request out of the answer. The last two tests leave the fixture and look at the Google client,
// first over a socket with secrets kept in memory, then on the service directly.
const json kListing = json::parse(R"({"servers":[{"name":"docs","enabled":false}],"checkedAt":7,"other":1})");

class McpCommands : public ::testing::Test {
 protected:
  McpCommands() {
    // Installed before the first messages are read, so the relay's subscribe finds an answer. The
    // order of the branches matters: the special replies come first, then the busy server, then
    // the echo for the remaining mcp methods.
    daemon.on_frame([this](test_support::FakeAgentd& fake, const json& call) {
      const auto method = call.value("method", "");
      const auto& params = call["params"];
      // Covers the handler's reads of the scripted replies and its change to names.
      const std::lock_guard lock(mutex);
      if (method == "mcp.list") return fake.send(result(call, true, listing));
      if (method == "mcp.names") return fake.send(result(call, true, {{"names", names}}));
      if (method == "mcp.add") {
        // Remembers the added name as a daemon would, so the next mcp.names includes it.
        names.push_back(params.value("name", ""));
        return fake.send(result(call, true, {{"added", true}}));
      }
      if (method == "mcp.installPlugin") return fake.send(result(call, true, plugin_reply));
      // Only reached by methods that name a server, such as mcp.remove or mcp.login, because
      // listing, adding and installing have returned already.
      if (params.value("server", "") == "busy") return fake.send(failure(call, "busy", "server is busy"));
      if (method.starts_with("mcp.")) return fake.send(result(call, true, {{"echo", params}}));
      fake.send(result(call, true, json::object()));
      if (method == "subscribe") {
        // Follows the reply to subscribe with a directory that holds no sessions.
        fake.send({{"t", "state"}, {"topic", "directory"}, {"seq", 1}, {"snapshot", {{"sessions", json::array()}}}});
      }
    });
    socket_test::skip_first_messages(client);
  }

  // The given members are applied last and win over the defaults, so a test can replace cwd or
  // requestId. The counter moves on even then, and "r" plus sent is the ID of the latest command
  // that kept its default.
  json command(const std::string& type, json members = json::object()) {
    json filled = {{"type", type}, {"cwd", temp.path().string()}, {"requestId", "r" + std::to_string(++sent)}};
    filled.update(members);
    return filled;
  }

  json data(const json& members) {
    const auto answer = ask(client, members);
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    return answer.value("data", json());
  }

  // An answer without an error gives an empty string, so comparing with a message also proves that
  // the command failed.
  std::string error(const json& members) { return ask(client, members).value("error", ""); }

  // Gives the parameters of the latest call, or null when the method was never called.
  json last_params(const std::string& method) {
    const auto calls = calls_of(daemon, method);
    return calls.empty() ? json() : calls.back()["params"];
  }

  std::mutex mutex;
  json listing = kListing;
  // The number stands among the names on purpose: an entry that is not a string must not disturb
  // the naming.
  json names = json::array({"gmail", 3});
  json plugin_reply = json::object();
  int sent = 0;
  test_support::TempDir temp;
  // The daemon reference and the client are initialized from the relay, so it has to come before
  // them.
  SocketRelay relay;
  test_support::FakeAgentd& daemon = relay.fake_daemon();
  test_support::http::WsClient client = relay.open();
};

TEST_F(McpCommands, ChecksComeInTheirOrderBeforeAnythingIsSent) {
  struct Case {
    json command;
    const char* error;
  };
  // Several commands have more than one fault, and the expected text shows which check comes
  // first. With a blank name and no enabled member, enabled is reported; once enabled is given,
  // the name is. An empty tools object counts as no tools, and the wide space U+3000 counts as
  // blank. A null error means that any message will do.
  const Case cases[] = {
      {command("mcp_set_enabled", {{"name", " "}}), "enabled is required"},
      {command("mcp_set_enabled", {{"name", " \t"}, {"enabled", true}}), "server name is required"},
      {command("mcp_set_tools", {{"tools", json::object()}}), "server name is required"},
      {command("mcp_set_tools", {{"name", "docs"}, {"tools", json::object()}}), "newTools or tools is required"},
      {command("mcp_set_access", {{"name", "docs"}}), "newToolsAccess or access is required"},
      {command("mcp_remove", {{"name", "\u3000"}}), "server name is required"},
      {command("mcp_set_enabled", {{"name", "docs"}, {"enabled", true}, {"cwd", (temp / "absent").string()}}),
       nullptr},
      {command("mcp_add"), "connector is required"},
      {command("mcp_add", {{"connector", " custom "}}), "give the server a name"},
      {command("mcp_add", {{"connector", "custom"}, {"name", "!!"}, {"transport", "x"}}),
       "a server name needs a letter or a digit"},
      {command("mcp_add", {{"connector", "custom"}, {"name", "mine"}, {"transport", "https://a b"}}),
       "a server URL has no spaces"},
      {command("mcp_add", {{"connector", "x"}}), "unknown connector \"x\""},
      {command("mcp_add", {{"connector", "gmail"}}), "Add your Google OAuth client first"},
  };
  for (const auto& c : cases) {
    const auto refused = error(c.command);
    if (c.error != nullptr) {
      EXPECT_EQ(refused, c.error) << c.command.dump();
    } else {
      EXPECT_FALSE(refused.empty()) << "a folder that does not exist is refused";
    }
  }
  // Not even mcp.names may have gone out. Other methods are allowed, since the relay subscribes by
  // itself.
  for (const auto& method : manager_test::methods_of(daemon)) EXPECT_FALSE(method.starts_with("mcp.")) << method;
}

TEST_F(McpCommands, ChangesSendTheirExactRequestsAndAnswerAFreshListing) {
  // The ID given here replaces the default one, and the name has blanks to be trimmed.
  const auto listed = data(command("mcp_set_enabled", {{"name", "  docs "}, {"enabled", false}, {"requestId", "mine"}}));
  // The scripted server has only a name and a switch, so the remaining members show their
  // defaults. The unknown member "other" is dropped, while checkedAt is kept.
  EXPECT_EQ(listed, json::parse(R"({"servers":[{"name":"docs","scope":"","source":"","enabled":false,"exposure":"",
                                  "transport":"","state":"","tools":[],"oauth":false}],"errors":[],"checkedAt":7})"));
  // The whole object is compared, so an extra member in the request would fail too.
  EXPECT_EQ(last_params("mcp.setEnabled"),
            json({{"cwd", temp.path().string()}, {"server", "docs"}, {"enabled", false}, {"requestId", "mine"}}));
  EXPECT_EQ(last_params("mcp.list"), json({{"cwd", temp.path().string()}, {"refresh", false}}));

  // A null is a value of its own here and must reach the daemon, unlike a member that was left
  // out.
  data(command("mcp_set_tools", {{"name", "docs"}, {"tools", {{"write", nullptr}, {"read", true}}}}));
  const auto tools = last_params("mcp.setTools");
  EXPECT_EQ(tools.at("tools"), json::parse(R"({"read":true,"write":null})"));
  EXPECT_FALSE(tools.contains("newTools"));
  EXPECT_EQ(tools.at("requestId"), "r" + std::to_string(sent)) << "the command's own request ID";

  auto no_id = command("mcp_set_access", {{"name", "docs"}, {"newToolsAccess", "ask_writes"}});
  no_id.erase("requestId");
  // Sent as plain text without waiting for an answer. The loop then waits for one more frame at a
  // time, as frames of other methods may arrive first.
  ASSERT_TRUE(client.send_text(no_id.dump()));
  while (calls_of(daemon, "mcp.setAccess").empty()) ASSERT_TRUE(daemon.wait_for_frames(daemon.received().size() + 1));
  const auto access = last_params("mcp.setAccess");
  // With only newToolsAccess given, tools is still sent as an empty object, whereas an absent
  // newTools is left out of the request.
  EXPECT_EQ(access.at("tools"), json::object());
  EXPECT_EQ(access.at("newTools"), "ask_writes");
  // A UUID in text form has 32 hexadecimal digits and 4 hyphens, which makes 36 characters.
  EXPECT_EQ(access.at("requestId").get<std::string>().size(), 36u) << "a new UUID";

  data(command("mcp_set_access", {{"name", "docs"}, {"access", {{"a", "allow"}, {"b", nullptr}, {"c", "off"}}}}));
  EXPECT_EQ(last_params("mcp.setAccess").at("tools"), json::parse(R"({"a":"allow","b":null,"c":"off"})"));
  EXPECT_FALSE(last_params("mcp.setAccess").contains("newTools"));

  // The refresh member is meant for the listing that follows the removal.
  data(command("mcp_remove", {{"name", "docs"}, {"refresh", true}}));
  EXPECT_EQ(last_params("mcp.remove").at("server"), "docs");
  EXPECT_EQ(last_params("mcp.list").at("refresh"), true);

  EXPECT_EQ(error(command("mcp_remove", {{"name", "busy"}})), "server is busy");
}

TEST_F(McpCommands, TheListingIsReadAsTheDaemonAnswersIt) {
  // A listing without errors is accepted and answered with an empty list, but one without servers,
  // as in the next step, cannot be decoded.
  listing = {{"servers", json::array()}};
  EXPECT_EQ(data(command("mcp_servers")).at("errors"), json::array());
  listing = {{"errors", {"x"}}};
  const auto broken = error(command("mcp_servers"));
  EXPECT_TRUE(broken.starts_with("decode MCP listing: ")) << broken;
  EXPECT_EQ(error(command("mcp_set_enabled", {{"name", "docs"}, {"enabled", true}})), broken)
      << "a change whose listing fails is answered as a failure";
  // The change itself did reach the daemon, once. A failed answer therefore does not mean that
  // nothing was changed.
  EXPECT_EQ(calls_of(daemon, "mcp.setEnabled").size(), 1u);

  // An unknown session is an error even though the command also has a valid cwd.
  auto unnamed_chat = command("mcp_servers", {{"sessionId", "nowhere"}});
  EXPECT_EQ(error(unnamed_chat), "session not found");
}

TEST_F(McpCommands, AddedServersAreNamedClearOfThoseTheDaemonHas) {
  ASSERT_TRUE(relay.state().features.gmail->set_client("id.apps.googleusercontent.com", "secret"));
  auto added = data(command("mcp_add", {{"connector", " gmail "}}));
  // The daemon starts with gmail, so the first add gets gmail_2. The handler records that name,
  // and the next add gets gmail_3.
  EXPECT_EQ(added.at("name"), "gmail_2");
  // The listing is the scripted one, so it shows docs and not the server just added.
  EXPECT_EQ(added.at("listing").at("servers").at(0).at("name"), "docs");
  const auto gmail = last_params("mcp.add");
  EXPECT_EQ(gmail.at("config").at("url"), "http://127.0.0.1:43121/gmail/mcp");
  EXPECT_TRUE(gmail.at("requestId").is_string());
  EXPECT_EQ(data(command("mcp_add", {{"connector", "gmail"}})).at("name"), "gmail_3");
  // A name given with this connector is put after the connector's own, in lower case with the
  // blank as an underscore.
  EXPECT_EQ(data(command("mcp_add", {{"connector", "gmail"}, {"name", "Work mail"}})).at("name"), "gmail_work_mail");

  EXPECT_EQ(data(command("mcp_add", {{"connector", "pelorin-hub"}})).at("name"), "pelorin_hub");

  // The second round finds my_tools among the daemon's names and still sends it unchanged: a
  // custom name gets no number.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(data(command("mcp_add", {{"connector", "custom"}, {"name", " My Tools "},
                                       {"transport", R"(node "my server.js")"}}))
                  .at("name"),
              "my_tools");
    // The quotes keep the file name with its blank together as one argument.
    EXPECT_EQ(last_params("mcp.add").at("config"), json::parse(R"({"command":"node","args":["my server.js"]})"));
  }

  // This connector has a fixed name, whatever the command says. Its request has no config, only
  // the connector.
  EXPECT_EQ(data(command("mcp_add", {{"connector", "ios-simulator"}, {"name", "ignored"}})).at("name"), "wendric-pi");
  EXPECT_EQ(last_params("mcp.add"), json({{"name", "wendric-pi"}, {"connector", "ios-simulator"},
                                          {"requestId", "r" + std::to_string(sent)}}));
}

TEST_F(McpCommands, ThePluginIsInstalledFromTheSettingAndNamedByTheReply) {
  // The name is the first entry of servers if that is a string. A reply with no list, an empty
  // list or a first entry of another type falls back to basecamp, and [1, "bc"] shows that later
  // entries are not tried.
  for (const auto& [reply, name] : std::vector<std::pair<json, std::string>>{
           {json::object(), "basecamp"},
           {{{"servers", json::array()}}, "basecamp"},
           {{{"servers", "bc"}}, "basecamp"},
           {{{"servers", {1, "bc"}}}, "basecamp"},
           {{{"servers", {"bc", "other"}}}, "bc"},
       }) {
    plugin_reply = reply;
    EXPECT_EQ(data(command("mcp_add", {{"connector", "basecamp"}, {"name", "x"}})).at("name"), name) << reply.dump();
  }
  const auto params = last_params("mcp.installPlugin");
  EXPECT_EQ(params.at("source"), relay::mcp::Settings{}.basecamp_plugin_source);
  // The name x from the command is ignored in the request as well.
  EXPECT_EQ(params.at("name"), "basecamp");
}

TEST_F(McpCommands, SignInCommandsPassTheNameAsTypedAndTheReplyUnchanged) {
  // The blanks stay, in contrast to the commands that change a server, which trim the name.
  EXPECT_EQ(data(command("mcp_login", {{"name", " docs "}})),
            json({{"echo", {{"cwd", temp.path().string()}, {"server", " docs "}}}}));
  EXPECT_FALSE(last_params("mcp.login").contains("requestId"));
  data(command("mcp_logout", {{"name", "docs"}}));
  // An empty name is passed on too, so here it is the daemon that judges it.
  data(command("mcp_reconnect", {{"name", ""}}));
  EXPECT_EQ(last_params("mcp.reconnect").at("server"), "");
  // The member redirect_url becomes redirectUrl, and the folder is not sent along.
  EXPECT_EQ(data(command("mcp_complete_login", {{"name", "docs"}, {"redirect_url", "http://127.0.0.1/cb?code=1"}})),
            json({{"echo", {{"server", "docs"}, {"redirectUrl", "http://127.0.0.1/cb?code=1"}}}}));
  // The folder does not exist, yet the command succeeds, because cancelling makes no use of it.
  EXPECT_EQ(data(command("mcp_cancel_login", {{"name", "docs"}, {"cwd", "/nowhere"}})),
            json({{"echo", {{"server", "docs"}}}}));
  EXPECT_EQ(error(command("mcp_login", {{"name", "busy"}})), "server is busy");
}

TEST(GmailClient, IsCheckedSavedInTheSecretStoreAndAnsweredWithTheCatalogue) {
  socket_test::SocketOptions options;
  options.secrets = std::make_shared<test_support::MemorySecretStore>();
  options.mcp_settings.search_path = "";
  // Copied before the options are moved into the relay, since the pointer left in them is empty
  // afterwards.
  const auto secrets = options.secrets;
  SocketRelay relay(std::move(options));
  auto client = relay.open();
  socket_test::skip_first_messages(client);
  // The client secret travels in the member apiKey.
  const auto set = [&](const std::string& id, const std::string& secret) {
    return ask(client, {{"type", "gmail_set_client"}, {"clientId", id}, {"apiKey", secret}, {"requestId", "g"}});
  };

  const auto empty = ask(client, {{"type", "mcp_catalog"}, {"requestId", "c"}}).at("data");
  EXPECT_EQ(empty.at("googleClientId"), "");
  EXPECT_EQ(empty.at("connectors").at(0).at("ready"), false);

  // Each pair breaks a single rule, so the message belongs to that rule. A secret made only of
  // white space counts as missing.
  const std::pair<std::pair<const char*, const char*>, const char*> refusals[] = {
      {{" ", "s"}, "Enter the Google OAuth client ID"},
      {{"id.example.com", "s"}, "A Google OAuth client ID ends with .apps.googleusercontent.com"},
      {{"my id.apps.googleusercontent.com", "s"}, "A Google OAuth client ID has no spaces"},
      {{"id.apps.googleusercontent.com", " \n"}, "Enter the Google OAuth client secret"},
  };
  for (const auto& [given, refusal] : refusals) EXPECT_EQ(set(given.first, given.second).value("error", ""), refusal);
  // The checks run ahead of the store, so a refused client is never written.
  EXPECT_EQ(secrets->count(test_support::MemorySecretStore::Operation::set), 0u);

  secrets->fail(test_support::MemorySecretStore::Operation::set, "keychain locked");
  const auto failed = set("id.apps.googleusercontent.com", "s3cret");
  // The default is true, so an answer without ok would fail this check.
  EXPECT_FALSE(failed.value("ok", true));
  EXPECT_NE(failed.value("error", "").find("keychain locked"), std::string::npos) << failed.dump();
  secrets->succeed(test_support::MemorySecretStore::Operation::set);

  const auto saved = set(" id.apps.googleusercontent.com ", " s3cret ");
  ASSERT_TRUE(saved.value("ok", false)) << saved.dump();
  EXPECT_EQ(saved.at("data").at("googleClientId"), "id.apps.googleusercontent.com");
  EXPECT_EQ(saved.at("data").at("connectors").at(0), json({{"id", "gmail"}, {"ready", true}}));
  // The answer may show the client ID but must not carry the secret anywhere.
  EXPECT_EQ(saved.dump().find("s3cret"), std::string::npos);
  // A missing item is read as JSON null, which fails the comparison instead of throwing.
  EXPECT_EQ(json::parse(secrets->item("gmail-oauth-client").value_or("null")),
            json({{"clientId", "id.apps.googleusercontent.com"}, {"clientSecret", "s3cret"}}));
}

TEST(GmailClient, ASavedClientIsReadFromTheStoreOnceAndAnUnreadableStoreMeansNone) {
  auto secrets = std::make_shared<test_support::MemorySecretStore>();
  relay::gmail::GmailService broken(secrets, {});
  // A store that cannot be read counts as having no client, and then there is no server config
  // either.
  secrets->fail(test_support::MemorySecretStore::Operation::get, "no keychain");
  EXPECT_FALSE(broken.client());
  EXPECT_FALSE(relay::gmail::server_config(broken, 1));
  secrets->succeed(test_support::MemorySecretStore::Operation::get);

  secrets->put("gmail-oauth-client", R"({"clientId":"a.apps.googleusercontent.com","clientSecret":"b"})");
  relay::gmail::GmailService gmail(secrets, {});
  // The calls are cleared after construction, so the single get counted below belongs to the first
  // call of client(). The second call is answered without the store.
  secrets->clear_calls();
  EXPECT_EQ(gmail.client(), (relay::gmail::OAuthClient{"a.apps.googleusercontent.com", "b"}));
  EXPECT_EQ(gmail.client()->client_id, "a.apps.googleusercontent.com");
  EXPECT_EQ(secrets->count(test_support::MemorySecretStore::Operation::get), 1u);
  const auto config = relay::gmail::server_config(gmail, 43200);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->at("url"), "http://127.0.0.1:43200/gmail/mcp");

  // Without a store there is no client to read, and saving one is refused with 503.
  relay::gmail::GmailService without_store(nullptr, {});
  EXPECT_FALSE(without_store.client());
  EXPECT_EQ(without_store.set_client("a.apps.googleusercontent.com", "b").error(),
            (relay::ApiError{503, "this relay has no secret store to keep a Google client in"}));
}

}  // namespace
