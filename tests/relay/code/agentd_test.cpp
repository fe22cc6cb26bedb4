// The coding API over the real agent daemon and its offline model.
#include "tests/relay/code/code_fixture.hpp"

namespace code_test {
namespace {

// Runs the coding API against a real daemon, with one principal that may do everything but only
// below the folder "work".
class CodeAgentdTest : public CodeApiTest {
 protected:
  // The order matters: start binds the owner socket that enrol calls, and the folder must exist
  // before its canonical path can be granted as a root.
  void SetUp() override {
    start(env.config());
    root = workspace("work");
    token = enrol("agent", {"*"}, {root.string()});
  }

  // Belongs to the derived class so that it outlives the base TearDown, which stops the relay
  // while the daemon's environment is still in place.
  test_support::AgentdEnvironment env;
  std::filesystem::path root;
  std::string token;
};

TEST_F(CodeAgentdTest, ACreatedSessionAnswersItsFirstPrompt) {
  const auto created = post(token, "/v1/code/sessions", {{"command_id", "c1"}, {"cwd", root}, {"text", "hello"}, {"name", "greet"}});
  // 202 only says that the command was accepted; its outcome has to be polled from the receipt.
  ASSERT_EQ(created.status, 202);
  const auto session = created.body["session_id"].get<std::string>();
  const auto receipt = receipt_when(token, "c1", "applied");
  // receipt_when answers the last receipt it saw even when its wait ran out, so the status is
  // checked again here.
  ASSERT_EQ(receipt["status"], "applied") << receipt.dump();
  EXPECT_EQ(receipt["result"]["created"]["sessionId"], session);
  EXPECT_TRUE(receipt["result"].contains("prompt"));

  std::vector<std::string> types;
  // An applied receipt does not mean that the agent has finished. Waiting for agent_settled leaves
  // types holding the events of the whole turn for the order checks.
  ASSERT_TRUE(eventually([&] {
    types = event_types(token, session);
    return std::ranges::find(types, "agent_settled") != types.end();
  }));
  // Position of the first event of a type. A missing type gives the size of the list, so it cannot
  // pass as the earlier one of a pair.
  const auto at = [&](const char* type) { return std::ranges::find(types, type) - types.begin(); };
  EXPECT_LT(at("agent_start"), at("agent_end"));
  EXPECT_LT(at("agent_end"), at("agent_settled"));
  EXPECT_NE(std::ranges::find(types, "command_applied"), types.end());
  const auto page = get(token, "/v1/code/events?limit=1000");
  for (const auto& event : page.body["events"])
    if (event["type"] == "agent_end") {
      // The prompt and its answer make two messages; the event carries their count in place of
      // their text.
      EXPECT_EQ(event["payload"]["message_count"], 2);
      EXPECT_FALSE(event["payload"].contains("messages"));
    }

  const auto messages = get(token, "/v1/code/sessions/" + session + "/messages").body;
  ASSERT_EQ(messages["messages"].size(), 2u) << messages.dump();
  EXPECT_EQ(messages["messages"][1]["role"], "assistant");
  EXPECT_NE(messages["messages"][1]["content"].dump().find("Hello! I am the offline model"), std::string::npos);
  EXPECT_EQ(messages["source"], "pi-session:" + session);
  EXPECT_EQ(messages["has_more"], false);
  // A cursor past the end is no error: 250 comes back as 2, the number of messages there are.
  EXPECT_EQ(get(token, "/v1/code/sessions/" + session + "/messages?cursor=250").body["next_cursor"], 2);

  const auto detail = get(token, "/v1/code/sessions/" + session).body;
  EXPECT_EQ(detail["status"], "settled") << detail.dump();
  EXPECT_EQ(detail["state"]["cwd"], root.string());
  EXPECT_EQ(detail["name"], "greet");

  const auto follow = post(token, "/v1/code/sessions/" + session + "/commands",
                           {{"command_id", "p1"}, {"action", "prompt"}, {"text", "What next?"}});
  // The revision is already in the reply to the post, before the command is known to be applied.
  EXPECT_EQ(follow.body["revision"], 2);
  EXPECT_EQ(receipt_when(token, "p1", "applied")["status"], "applied");
  // The second turn adds a prompt and an answer to the two messages, hence 4. It is polled because
  // the answer may come after the receipt.
  EXPECT_TRUE(eventually([&] { return get(token, "/v1/code/sessions/" + session + "/messages").body["messages"].size() == 4; }));
}

TEST_F(CodeAgentdTest, ChangesReportTheWorkspacesGitState) {
  // Without a text the session is created and no prompt is sent.
  const auto created = post(token, "/v1/code/sessions", {{"command_id", "c1"}, {"cwd", root}});
  const auto session = created.body["session_id"].get<std::string>();
  ASSERT_EQ(receipt_when(token, "c1", "applied")["status"], "applied");
  const auto changes = get(token, "/v1/code/sessions/" + session + "/changes").body;
  EXPECT_EQ(changes["cwd"], root.string());
  EXPECT_EQ(changes["status"]["success"], false);  // not a repository yet
  EXPECT_EQ(changes["test"], "Report tests from coding transcript; no inferred test success.");
  // The git members keep their shape even when git fails, so a reader can look for truncated
  // without checking the status first.
  for (const auto* member : {"commits", "diff", "diff_stat"}) EXPECT_TRUE(changes[member].contains("truncated"));
}

TEST_F(CodeAgentdTest, ModelsComeFromTheDaemonsCatalogue) {
  // No session is created first: the catalogue can be read without one.
  const auto models = get(token, "/v1/code/models");
  ASSERT_EQ(models.status, 200) << models.body.dump();
  ASSERT_FALSE(models.body["models"].empty());
  const auto& offline = models.body["models"][0];
  for (const auto* member : {"id", "input", "name", "provider", "reasoning"}) EXPECT_TRUE(offline.contains(member));
  EXPECT_TRUE(models.body["default"].contains("provider"));
}

}  // namespace
}  // namespace code_test
