// The window and folder commands over /ws: the window service's answers and failures as the client
// sees them, the relay without a window service, and the folder picker over a real folder tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "relay/windows/service.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/pi/fake_daemon_fixture.hpp"
#include "tests/support/relay/fake_window_service.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::relay::FakeWindowService;
using Operation = FakeWindowService::Operation;

// A null service is passed on as it is; that is how a test gets a relay without window commands.
socket_test::SocketOptions with_windows(relay::windows::SharedWindowService windows) {
  socket_test::SocketOptions options;
  options.windows = std::move(windows);
  return options;
}

// A home folder holding a hidden folder, two plain ones (one of them a symbolic link to a folder
// outside it), a file and a dangling link; only folders are listed.
struct HomeTree {
  // The target of `beta` lies beside the home folder, so a listing has to follow the link to see a
  // folder, yet must not show `elsewhere`. `gone` is never created, which is what leaves
  // `dangling` without a target.
  explicit HomeTree(const fs::path& home) {
    fs::create_directories(home / ".config");
    fs::create_directories(home / "alpha" / "inner");
    fs::create_directories(home.parent_path() / "elsewhere" / "beta");
    fs::create_directory_symlink(home.parent_path() / "elsewhere" / "beta", home / "beta");
    fs::create_symlink(home / "gone", home / "dangling");
    test_support::write_text(home / "notes.txt", "not a folder");
  }
};

// A relay whose home folder is a small tree; with or without the fake window service.
class WindowCommands : public ::testing::Test {
 protected:
  // The fake keeps its references beside the home folder rather than in it, so they never turn up
  // in a directory listing. `relay` takes the same shared service that the tests hold in
  // `windows`, so a test can change its answers while the relay runs.
  explicit WindowCommands(bool with_service = true)
      : windows(with_service ? std::make_shared<FakeWindowService>(temp / "window-references") : nullptr),
        relay(with_windows(windows)) {
    // Any call that reaches the daemon succeeds with an empty object, since these tests look at
    // the window service and the folder tree alone.
    relay.fake_daemon().on_frame([](test_support::FakeAgentd& fake, const json& call) {
      fake.send(manager_test::result(call, true, json::object()));
    });
    // The client is opened after the daemon has its handler, and the opening messages are read
    // away so that the first `ask` doesn't meet them.
    client = std::make_unique<test_support::http::WsClient>(relay.open());
    socket_test::skip_first_messages(*client);
  }

  // Takes the command by value because it adds an id to it. The ids run r1, r2 and so on within
  // one test, so no two commands of a test share one.
  json ask(json command) {
    command["requestId"] = "r" + std::to_string(++asked_);
    return socket_test::ask(*client, command);
  }

  // Members are built in this order, and it matters: the tree needs the temporary folder, HOME
  // must point at the tree before the relay starts, and the relay needs the service.
  test_support::TempDir temp;
  HomeTree tree{temp / "home"};
  test_support::ScopedVariable home{"HOME", (temp / "home").string()};
  std::shared_ptr<FakeWindowService> windows;
  socket_test::SocketRelay relay;
  std::unique_ptr<test_support::http::WsClient> client;
  int asked_ = 0;
};

class WithoutWindowService : public WindowCommands {
 protected:
  WithoutWindowService() : WindowCommands(false) {}
};

TEST_F(WithoutWindowService, EveryWindowCommandIsUnavailableWhileFoldersStillList) {
  for (const char* type : {"list_windows", "preview_window", "create_window_reference", "request_window_accessibility"}) {
    // One body serves the four commands: it holds a window id and a session id, so the refusal
    // comes from the absent service and not from an absent field. The default `true` below makes
    // an answer without `ok` fail the check.
    const auto response = ask({{"type", type}, {"windowId", 7}, {"sessionId", "s"}});
    EXPECT_EQ(response.value("ok", true), false) << type;
    EXPECT_EQ(response.value("error", ""), "window references are unavailable on this Mac") << type;
  }
  // Without a `cwd` the listing starts at HOME, and it needs no window service.
  const auto listed = ask({{"type", "list_directories"}});
  EXPECT_EQ(listed.value("ok", false), true) << listed.dump();
  EXPECT_EQ(listed["data"].value("path", ""), (temp / "home").string());
}

TEST_F(WindowCommands, ListWindowsPassesThePermissionRequestAndAnswersBothParts) {
  const auto listed = ask({{"type", "list_windows"}});
  ask({{"type", "list_windows"}, {"requestPermission", true}});
  // A command without `requestPermission` reaches the service as false, so listing alone doesn't
  // ask for the permission.
  EXPECT_EQ(windows->calls(), (std::vector<std::string>{"list false", "list true"}));

  const auto& data = listed.at("data");
  EXPECT_EQ(data.at("permissions"), json::parse(R"({"accessibility":false,"screenRecording":true})"));
  ASSERT_EQ(data.at("windows").size(), 2u);
  // The first window is compared whole with its core form, which covers the field names; for the
  // second the id is enough to show the order.
  EXPECT_EQ(data["windows"][0], core::window::to_value(FakeWindowService::windows()[0]));
  EXPECT_EQ(data["windows"][1].at("windowId"), FakeWindowService::kTerminalWindow);
}

TEST_F(WindowCommands, PreviewAndAccessibilityAnswerTheServicesValues) {
  EXPECT_EQ(ask({{"type", "preview_window"}, {"windowId", FakeWindowService::kEditorWindow}}).at("data"),
            (json{{"preview", FakeWindowService::data_url(FakeWindowService::latest_png())}}));
  // An id the fake has no window for gives its error text, not an empty preview.
  EXPECT_EQ(ask({{"type", "preview_window"}, {"windowId", 12345}}).value("error", ""), "that window is no longer open");

  // Both values are the reverse of those the list test sees, so the answer must come from the
  // service's present state.
  windows->set_permissions({.screen_recording = false, .accessibility = true});
  EXPECT_EQ(ask({{"type", "request_window_accessibility"}}).at("data"),
            json::parse(R"({"accessibility":true,"screenRecording":false})"));
  EXPECT_EQ(windows->calls().back(), "request_accessibility");
}

TEST_F(WindowCommands, CreateMakesThisMacsReferenceAndAddsItsPreview) {
  const auto created = ask({{"type", "create_window_reference"},
                            {"sessionId", "chat-a"},
                            {"windowId", FakeWindowService::kEditorWindow}});
  ASSERT_EQ(created.value("ok", false), true) << created.dump();
  // The command gave a session and a window but nothing for the quoted part, which arrives as an
  // empty text.
  EXPECT_EQ(windows->calls(), (std::vector<std::string>{"create chat-a '' 7"}));

  // The preview is added to the answer and is not part of the stored reference. It is checked and
  // then erased from this copy, so that the rest can be compared whole with what `inspect`
  // returns.
  auto data = created.at("data");
  EXPECT_EQ(data.value("preview", ""), FakeWindowService::data_url(FakeWindowService::attached_png()));
  data.erase("preview");
  const auto stored = windows->inspect("chat-a", data.value("id", ""));
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->source_machine_id, FakeWindowService::kThisMac);
  EXPECT_EQ(data, core::window::to_value(*stored));
}

TEST_F(WindowCommands, ServiceFailuresReachTheClientUnchanged) {
  const struct {
    Operation operation;
    json command;
  } cases[] = {
      {Operation::list, {{"type", "list_windows"}}},
      {Operation::preview, {{"type", "preview_window"}, {"windowId", 7}}},
      {Operation::create_reference, {{"type", "create_window_reference"}, {"sessionId", "s"}, {"windowId", 7}}},
  };
  for (const auto& c : cases) {
    const std::string message = "screen recording is not allowed (" + c.command.value("type", "") + ")";
    // The command's type is put into the message, as in "screen recording is not allowed
    // (list_windows)", so an answer left over from another case can't pass. The code 403 doesn't
    // show in the checked error.
    windows->fail(c.operation, {403, message});
    EXPECT_EQ(ask(c.command).value("error", ""), message);
  }
  // A refused create must leave no file behind in the service's folder.
  EXPECT_TRUE(test_support::names_in(windows->folder()).empty());
}

TEST_F(WindowCommands, ListDirectoriesShowsFoldersOnlyAndMarksHiddenOnes) {
  const auto home_path = (temp / "home").string();
  // A `cwd` of blanks counts as none, so this lists the home folder.
  const auto listed = ask({{"type", "list_directories"}, {"cwd", " \t"}});
  // `hidden` is written for `.config` and left out elsewhere, not set to false. `beta` keeps its
  // path under home instead of the link's target, and `notes.txt` and `dangling` are absent.
  EXPECT_EQ(listed.at("data"), (json{{"path", home_path},
                                     {"parent", temp.path().string()},
                                     {"directories",
                                      {{{"name", ".config"}, {"path", home_path + "/.config"}, {"hidden", true}},
                                       {{"name", "alpha"}, {"path", home_path + "/alpha"}},
                                       {{"name", "beta"}, {"path", home_path + "/beta"}}}}}));

  const auto root = ask({{"type", "list_directories"}, {"cwd", "/"}}).at("data");
  EXPECT_EQ(root.value("path", ""), "/");
  // The root has nothing above it, so the key is left out; a client can't go up from there.
  EXPECT_FALSE(root.contains("parent"));

  // A dangling link is refused as a folder that doesn't exist, while a plain file has an error of
  // its own.
  const struct {
    std::string cwd;
    std::string error;
  } refusals[] = {
      {home_path + "/missing", "directory does not exist"},
      {home_path + "/notes.txt", "path is not a directory"},
      {home_path + "/dangling", "directory does not exist"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(ask({{"type", "list_directories"}, {"cwd", r.cwd}}).value("error", ""), r.error) << r.cwd;
  }
}

}  // namespace
