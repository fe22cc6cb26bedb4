// Prompts and new chats against an agent daemon in this process: what the daemon is sent, the limits
// as one table, the saved attachments and when they are removed, and the bookkeeping of a new chat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text/base64.hpp"
#include "core/session.hpp"
#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/chats.hpp"
#include "relay/windows/service.hpp"
#include "store/chat_state.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/pi/fake_daemon_fixture.hpp"
#include "tests/support/relay/fake_window_service.hpp"

namespace {

using manager_test::calls_of;
using manager_test::failure;
using manager_test::result;
using nlohmann::json;
using socket_test::SocketRelay;
using socket_test::ask;
using test_support::relay::FakeWindowService;

// An answer without an error member gives the empty string, so comparing the result with ""
// asserts that the command was accepted.
std::string error_of(const json& response) { return response.value("error", ""); }

// The relay is built in the fixture's initialiser list, so its options have to come from one
// expression. A null service is passed on as it is and stands for a relay without window
// references.
socket_test::SocketOptions with_windows(relay::windows::SharedWindowService windows) {
  socket_test::SocketOptions options;
  options.windows = std::move(windows);
  return options;
}

// One client talks to one relay, whose daemon is faked. The start of a prompt's message picks the
// daemon's behaviour: "refuse" gets an error answer, "drop" loses the connection without an
// answer, and other text is accepted.
class Prompts : public ::testing::Test {
 protected:
  explicit Prompts(relay::windows::SharedWindowService windows = nullptr) : relay(with_windows(std::move(windows))) {
    daemon.on_frame([this](test_support::FakeAgentd& fake, const json& call) {
      const auto method = call.value("method", "");
      if (method == "session.prompt" && call["params"].value("message", "").starts_with("refuse")) {
        fake.send(failure(call, "busy", "session s is busy"));
      } else if (method == "session.prompt" && call["params"].value("message", "").starts_with("drop")) {
        // No answer is sent first, so the relay cannot tell whether the prompt was taken. That is
        // a different case from a refusal, and the attachment test depends on the difference.
        fake.close_connection();
      } else if (method == "session.create") {
        // The daemon names the new chat itself, so a relay that kept an id of its own would fail
        // the new chat test.
        fake.send(result(call, true, {{"sessionId", create_id}, {"state", {{"sessionId", create_id}}}}));
      } else if (method == "session.state") {
        fake.send(result(call, true, {{"model", {{"provider", "builtin"}, {"id", "offline"}}}}));
      } else if (method == "session.fork") {
        // The empty object carries no session id, which is what makes the fork test's answer null.
        fake.send(result(call, true, json::object()));
      } else {
        fake.send(result(call, true, {{"queued", false}}));
      }
    });
    meta.id = "s";
    meta.cwd = temp.path().string();
    // The relay has to know chat "s" before a prompt names it; an id it does not know is refused
    // with "session not found".
    relay.state().sessions.chats->insert_pending(meta);
    // Messages the relay sends on connecting are read here, so that they are not taken for the
    // answer to a test's first command.
    socket_test::skip_first_messages(client);
  }

  // The folder may not exist while nothing has been saved, so a missing folder counts as an empty
  // list.
  std::vector<std::string> attachment_folders() {
    const auto folder = relay.temp() / "support" / "attachments";
    return std::filesystem::exists(folder) ? test_support::names_in(folder) : std::vector<std::string>{};
  }

  // The order of these members matters: the daemon reference and the client are both initialised
  // from the relay, so it must be declared before them. Destruction runs the other way, which
  // closes the client before the relay and removes the temporary folder last.
  test_support::TempDir temp;
  SocketRelay relay;
  test_support::FakeAgentd& daemon = relay.fake_daemon();
  test_support::http::WsClient client = relay.open();
  core::session::SessionMeta meta;
  std::string create_id = "from-daemon";
};

// Members of extra replace the defaults of the same name, so a test can change the type, the chat
// or the request id as well as add members. An empty requestId passed this way stays in the
// command.
json prompt(std::string message, json extra = json::object()) {
  json command = {{"type", "prompt"}, {"sessionId", "s"}, {"message", std::move(message)}, {"requestId", "p"}};
  command.update(extra);
  return command;
}

// The message keeps its outer spaces, while the image loses its name on the way to the daemon.
TEST_F(Prompts, TheDaemonGetsExactlyThePromptsMembers) {
  const auto image = json{{"type", "image"}, {"data", "QUJD"}, {"mimeType", "image/png"}, {"name", "a.png"}};
  EXPECT_EQ(ask(client, prompt("  hi  ", {{"images", {image}}, {"streamingBehavior", "steer"}})).at("data"),
            json::parse(R"({"success":true,"data":{"queued":false}})"));
  // "later" is not passed on as a streaming behaviour and does not cause a refusal either; the
  // prompt goes out without that member.
  ask(client, prompt("plain", {{"streamingBehavior", "later"}, {"requestId", ""}}));
  const auto sent = calls_of(daemon, "session.prompt");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["params"], json::parse(R"({"type":"prompt","message":"  hi  ","sessionId":"s","requestId":"p",
      "streamingBehavior":"steer","images":[{"type":"image","data":"QUJD","mimeType":"image/png"}]})"));
  const auto& second = sent[1]["params"];
  // The four are type, message, sessionId and requestId, so absent images and an unusable
  // streaming behaviour leave no empty members behind.
  EXPECT_EQ(second.size(), 4u) << second.dump();
  EXPECT_EQ(second.at("message"), "plain");
  // The relay makes this id itself, so the test can compare only its length.
  EXPECT_EQ(second.at("requestId").get<std::string>().size(), 36u) << "a fresh id when the client gave none";
}

TEST_F(Prompts, RefusalsComeInTheirOrderAndNothingReachesTheDaemon) {
  // Empty data counts as zero bytes, so the cases with many images can fail only on their number.
  const auto image = json{{"type", "image"}, {"data", ""}, {"mimeType", "image/png"}};
  struct Case {
    const char* name;
    json command;
    std::string error;
  };
  // Some cases break two rules to pin which is checked first. Five windows are refused for their
  // number although this relay has no window service, and seven images get the image limit's text,
  // not the one for files. The 199,990 characters pass the first length check, but "\n\nAttached
  // files: a\.md" adds at least 23 and makes 200,013, over the 200,000 allowed.
  const Case cases[] = {
      {"blank", prompt(" \n "), "write a message or attach an image"},
      {"too large", prompt(std::string(200'001, 'a')), "message is too large"},
      {"five windows", prompt("", {{"windowReferences", {"1", "2", "3", "4", "5"}}}),
       "attach up to 4 window references at a time"},
      {"windows without a window service", prompt("look", {{"windowReferences", {"w1"}}}),
       "window references are unavailable on this Mac"},
      {"unknown chat", prompt("hi", {{"sessionId", "nowhere"}}), "session not found"},
      {"seven images", prompt("", {{"images", json::array({image, image, image, image, image, image, image})}}),
       "attach up to six images at a time"},
      {"six images and one document",
       prompt("", {{"images", json::array({image, image, image, image, image, image})},
                   {"documents", {{{"name", "a.md"}, {"data", "YQ=="}}}}}),
       "Attach up to six files per message."},
      {"too long with the attachment line",
       prompt(std::string(199'990, 'a'), {{"documents", {{{"name", "a.md"}, {"data", "YQ=="}}}}}),
       "message is too large after adding attachment metadata"},
      {"compact instructions",
       {{"type", "compact"}, {"sessionId", "s"}, {"customInstructions", std::string(20'001, 'x')}},
       "compact instructions must be 20,000 characters or fewer"},
      {"ui answer too large",
       {{"type", "extension_ui_response"}, {"sessionId", "s"}, {"uiRequestId", "u"}, {"value", std::string(200'001, 'v')}},
       "extension UI response is too large"},
      {"blank ui request id", {{"type", "extension_ui_response"}, {"sessionId", "s"}, {"uiRequestId", " "}},
       "extension UI request ID is invalid"},
      {"slash name", {{"type", "run_slash_command"}, {"sessionId", "s"}, {"commandName", "a b"}},
       "slash command name is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(ask(client, c.command)), c.error);
  }
  // These hold for the whole table, including the two cases with a document: a refusal leaves no
  // saved file behind.
  EXPECT_TRUE(calls_of(daemon, "session.prompt").empty());
  EXPECT_TRUE(attachment_folders().empty());
  std::string twenty_thousand;
  // Each "é" takes two bytes in UTF-8, so the text has 40,000 bytes but 20,000 characters. Its
  // acceptance shows that the limit counts characters.
  for (int i = 0; i < 20'000; ++i) twenty_thousand += "é";
  EXPECT_EQ(error_of(ask(client, {{"type", "compact"}, {"sessionId", "s"}, {"customInstructions", twenty_thousand}})), "");
}

TEST_F(Prompts, SavedDocumentsAreNamedInTheMessageAndKeptUnlessTheDaemonRefused) {
  const json documents = {{{"name", "a_b.pdf"}, {"data", base::base64::encode("%PDF-1.4\n")}},
                          {{"name", "c.csv"}, {"data", base::base64::encode("x,y\n")}}};
  // Documents are accepted under this type and, further down, under the plain "prompt" type as
  // well.
  EXPECT_TRUE(ask(client, prompt("read these", {{"type", "prompt_with_documents"}, {"documents", documents}})).at("ok"));
  const auto message = calls_of(daemon, "session.prompt").at(0)["params"].at("message").get<std::string>();
  // Underscores and dots in the names are escaped with a backslash. Only the start is compared, so
  // text after the names may change without breaking the test.
  EXPECT_TRUE(message.starts_with("read these\n\nAttached files: a\\_b\\.pdf, c\\.csv")) << message;
  ASSERT_EQ(attachment_folders().size(), 1u);
  const auto folder = relay.temp() / "support" / "attachments" / attachment_folders()[0];
  // Saved files are named by their position and extension, so "a_b.pdf" becomes "1.pdf" and the
  // client's own name stays out of the path.
  EXPECT_EQ(test_support::names_in(folder), (std::vector<std::string>{"1.pdf", "2.csv"}));

  // A clear refusal means the prompt will not run, so its files can go. The one folder left
  // belongs to the first prompt.
  EXPECT_EQ(error_of(ask(client, prompt("refuse", {{"documents", documents}}))), "session s is busy");
  EXPECT_EQ(attachment_folders().size(), 1u) << "the refused prompt's folder is gone";

  EXPECT_FALSE(ask(client, prompt("drop", {{"documents", documents}})).at("ok"));
  EXPECT_EQ(attachment_folders().size(), 2u) << "a prompt whose answer was lost may be running: its files stay";
}

// A slash command travels as an ordinary prompt: the name is trimmed and lower-cased, the
// arguments are trimmed, and the two are joined by one space.
TEST_F(Prompts, RunControlSendsTheAgentsCommands) {
  ask(client, {{"type", "run_slash_command"}, {"sessionId", "s"}, {"commandName", " Review "},
               {"commandArguments", " all "}, {"streamingBehavior", "followUp"}, {"requestId", "r"}});
  EXPECT_EQ(calls_of(daemon, "session.prompt").at(0)["params"],
            json::parse(R"({"type":"prompt","message":"/review all","streamingBehavior":"followUp","sessionId":"s",
                            "requestId":"r"})"));
  // The daemon's data comes back bare here, whereas a prompt's answer wraps it with a success
  // member.
  EXPECT_EQ(ask(client, {{"type", "compact"}, {"sessionId", "s"}, {"customInstructions", " short "}, {"requestId", "c"}})
                .at("data"),
            json::parse(R"({"queued":false})"));
  EXPECT_EQ(calls_of(daemon, "session.compact").at(0)["params"],
            json::parse(R"({"type":"compact","customInstructions":"short","sessionId":"s","requestId":"c"})"));
  // Cancelling wins: confirmed and value are dropped when cancelled is set. The id keeps its
  // spaces because it has to match the one the question carried, and the request id is not sent
  // on.
  EXPECT_EQ(ask(client, {{"type", "extension_ui_response"}, {"sessionId", "s"}, {"uiRequestId", " u1 "},
                         {"cancelled", true}, {"confirmed", true}, {"value", "v"}, {"requestId", "x"}})
                .at("data"),
            json::parse(R"({"sent":true})"));
  EXPECT_EQ(calls_of(daemon, "session.uiResponse").at(0)["params"],
            json::parse(R"({"type":"extension_ui_response","id":" u1 ","cancelled":true,"sessionId":"s"})"));
  // The request id stays with the relay here too; the daemon gets the chat alone.
  ask(client, {{"type", "abort"}, {"sessionId", "s"}, {"requestId", "a"}});
  EXPECT_EQ(calls_of(daemon, "session.abort").at(0)["params"], json::parse(R"({"sessionId":"s"})"));
}

TEST_F(Prompts, ANewChatIsCreatedRecordedAndMovedToTheDaemonsId) {
  std::string name;
  // 119 characters leave room for exactly one more. With a space on both sides the name has 121
  // and is refused; with one in front it has 120 and passes. The limit is therefore checked before
  // trimming and counts characters, as the 238 bytes would be far over it.
  for (int i = 0; i < 119; ++i) name += "ü";
  EXPECT_EQ(error_of(ask(client, {{"type", "create_session"}, {"name", " " + name + " "}, {"cwd", temp.path()}})),
            "name must be 120 characters or fewer");
  EXPECT_EQ(error_of(ask(client, {{"type", "create_session"}, {"cwd", (temp / "none").string()}})),
            "working directory does not exist");
  EXPECT_TRUE(calls_of(daemon, "session.create").empty());

  // Provider and modelId arrive as separate members and reach the daemon joined in one model
  // object.
  const auto answer = ask(client, {{"type", "create_session"}, {"name", " " + name}, {"cwd", temp.path()},
                                   {"provider", "builtin"}, {"modelId", "offline"}, {"requestId", "c"}});
  // The default makes a refused command compare as null, so the test prints the whole answer
  // instead of throwing on a missing member.
  EXPECT_EQ(answer.value("data", json()), json::parse(R"({"sessionId":"from-daemon","state":{"success":true,"data":{"sessionId":"from-daemon"}}})"))
      << answer.dump();
  const auto params = calls_of(daemon, "session.create").at(0)["params"];
  EXPECT_EQ(params.at("name"), name);
  EXPECT_EQ(params.at("cwd"), temp.path().string());
  EXPECT_EQ(params.at("model"), json::parse(R"({"provider":"builtin","id":"offline"})"));
  EXPECT_FALSE(params.contains("backend"));
  // The capability is sent with the create call, before the chat's final id is known. Afterwards
  // it must lead to the daemon's id in the relay's own table, and the daemon must be told of the
  // pair through session.setCapability.
  const auto capability = params.at("capability").get<std::string>();
  EXPECT_EQ(relay.state().access->capabilities->session_of(capability), "from-daemon");
  EXPECT_EQ(calls_of(daemon, "session.setCapability").at(0)["params"],
            json({{"sessionId", "from-daemon"}, {"capability", capability}}));
  // The chat is recorded as pending under the daemon's id, with the trimmed name.
  const auto pending = relay.state().sessions.chats->pending("from-daemon");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->name, name);
  EXPECT_EQ(pending->status, core::session::SessionStatus::running);
  EXPECT_TRUE(pending->managed);

  // A missing name is sent as an empty string, not left out.
  ask(client, {{"type", "create_session"}, {"cwd", temp.path()}, {"requestId", "u"}});
  EXPECT_EQ(calls_of(daemon, "session.create").at(1)["params"].at("name"), "");
}

TEST_F(Prompts, AHiddenProjectIsShownForANewChatAndHiddenAgainWhenTheDaemonRefuses) {
  // The hidden flag belongs to the project's path, which is looked up from the working directory
  // because the two need not be the same text.
  const auto project = relay.state().sessions.chats->project_for(temp.path().string()).path;
  ASSERT_TRUE(relay.state().sessions.chats->organisation->set_project_hidden(project, true));
  ask(client, {{"type", "create_session"}, {"cwd", temp.path()}, {"requestId", "1"}});
  EXPECT_FALSE(relay.state().sessions.chats->organisation->project_hidden(project));

  // The first creation made the project visible, so it has to be hidden again before the failing
  // one.
  ASSERT_TRUE(relay.state().sessions.chats->organisation->set_project_hidden(project, true));
  // This takes the place of the fixture's answers for the rest of the test, so that only
  // session.create fails.
  daemon.on_frame([](test_support::FakeAgentd& fake, const json& call) {
    if (call.value("method", "") == "session.create") {
      fake.send(failure(call, "bad_request", "cwd is not a folder"));
    } else {
      fake.send(result(call, true, json::object()));
    }
  });
  EXPECT_EQ(error_of(ask(client, {{"type", "create_session"}, {"cwd", temp.path()}, {"requestId", "2"}})),
            "cwd is not a folder");
  // The failed creation is undone in both places: the project is hidden as before, and the
  // capability made for the call no longer leads to a chat.
  EXPECT_TRUE(relay.state().sessions.chats->organisation->project_hidden(project));
  const auto provisional = calls_of(daemon, "session.create").back()["params"].at("capability").get<std::string>();
  EXPECT_FALSE(relay.state().access->capabilities->session_of(provisional));
}

TEST_F(Prompts, AForkWithoutAnEntryIsRefusedBeforeTheDaemonAndAnswersTheDaemonsId) {
  // Only the entry is required. The next request leaves out the chat instead, and it reaches the
  // daemon with an empty sessionId.
  EXPECT_EQ(error_of(ask(client, {{"type", "fork_session"}, {"sessionId", "s"}})), "entryId is required");
  EXPECT_TRUE(calls_of(daemon, "session.fork").empty());
  EXPECT_EQ(ask(client, {{"type", "fork_session"}, {"entryId", "e"}, {"requestId", "f"}}).at("data"),
            json::parse(R"({"sessionId":null})"));
  const auto params = calls_of(daemon, "session.fork").at(0)["params"];
  EXPECT_EQ(params.at("sessionId"), "");
  EXPECT_EQ(params.at("entryId"), "e");
}

// Made before the relay, which holds the service from its start.
struct WindowsFolder {
  // The service is given a path inside this folder, so the folder has to be declared first.
  test_support::TempDir folder;
  std::shared_ptr<FakeWindowService> windows = std::make_shared<FakeWindowService>(folder / "window-references");
};

// Bases are built in the order listed, so the service exists when the Prompts constructor receives
// it. With the two swapped, an unbuilt pointer would be passed on. The relay is also destroyed
// before the folder its service uses.
class PromptsWithWindows : private WindowsFolder, public Prompts {
 protected:
  PromptsWithWindows() : Prompts(windows) {}
  using WindowsFolder::windows;
};

TEST_F(PromptsWithWindows, WindowReferencesAddTheirContextAndScreenshots) {
  const auto made = windows->create_reference("s", "", FakeWindowService::kEditorWindow);
  ASSERT_TRUE(made);
  const auto id = made->reference.id;
  // A blank message is allowed when a reference comes with it, and a standard sentence takes its
  // place. The repeated id reaches the service twice.
  ask(client, prompt("  ", {{"windowReferences", {id, id}}}));
  EXPECT_EQ(windows->calls().back(), "prompt_context s " + id + " " + id);
  const auto params = calls_of(daemon, "session.prompt").at(0)["params"];
  EXPECT_EQ(params.at("message"), "Inspect the attached window reference.\n\nWindow reference " + id + ": Editor");
  // Naming the same window twice still attaches a single screenshot.
  ASSERT_EQ(params.at("images").size(), 1u);
  EXPECT_EQ(params["images"][0].at("data"), base::base64::encode(FakeWindowService::attached_png()));
}

TEST_F(PromptsWithWindows, AReferenceTheServiceCannotReadRefusesThePrompt) {
  // No reference with this id was made, so the service's own error becomes the answer and the
  // prompt is not sent without its context.
  const auto response = ask(client, prompt("look", {{"windowReferences", {"wr_0123456789abcdef0123456789abcdef"}}}));
  EXPECT_EQ(error_of(response), "window reference was not found");
  EXPECT_TRUE(calls_of(daemon, "session.prompt").empty());
}

}  // namespace
