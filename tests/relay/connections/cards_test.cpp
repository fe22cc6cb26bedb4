// The Boat and iOS Simulator cards over fake tools and the fake sandbox service.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/boat/service.hpp"
#include "relay/connections/cards.hpp"
#include "relay/connections/settings.hpp"
#include "tests/relay/connections/card_lines.hpp"
#include "tests/support/base/fake_tool.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/boat/fake_boat.hpp"

namespace relay::connections {
namespace {

class Cards : public testing::Test {
 protected:
  // Declared first because HOME and the settings below are built from its path.
  test_support::TempDir dir;
  test_support::ScopedVariable home{"HOME", (dir / "home").string()};
  base::async::Runtime runtime{2};
  // Each tool path starts out inside the temporary folder, where nothing exists yet, so a tool of
  // the real machine can't change a result. A test then puts in the tools it needs.
  Settings settings = [this] {
    Settings made;
    made.search_path = (dir / "bin").string();
    made.xcode_select = dir / "absent-xcode-select";
    made.xcrun = dir / "absent-xcrun";
    return made;
  }();

  // Writes a tool that prints `output` to the place under HOME where the card finds it without any
  // setting, and returns its path for the expected CLI line.
  std::filesystem::path boat_tool(const std::string& output) {
    return test_support::write_printing_tool(dir / "home" / ".zazid" / "bin" / "boat", output);
  }

  // Every card gets a service of its own, so a test can change the key, the URL or the tool
  // between two calls. `block_on` returns once the card is complete, so the service outlives the
  // work that refers to it.
  ConnectionItem boat_card() {
    const auto service = boat::BoatService::create(dir / "support" / "ssh", dir / "support" / "boat.json");
    return base::async::block_on(runtime.executor(), boat_item(*service, settings));
  }

  ConnectionItem simulator_card() { return base::async::block_on(runtime.executor(), simulator_item(settings)); }
};

class BoatCard : public Cards {
 protected:
  // Must come before `url`, which reads the fake's address when it is built.
  test_support::boat::FakeBoat fake;
  // Starts unset, so a key in the environment of whoever runs the tests can't sign the card in.
  test_support::ScopedVariable key{"BOAT_API_KEY", std::nullopt};
  test_support::ScopedVariable url{"BOAT_API_URL", fake.url()};

  // The default is the key the fake accepts; another text gives a refused sign-in. It has to be
  // called before the card is built.
  void signed_in(const std::string& key_text = test_support::boat::kBoatKey) {
    ::setenv("BOAT_API_KEY", key_text.c_str(), 1);
  }
};

TEST_F(BoatCard, WithoutACredentialItOffersTheInstallOrTheSignIn) {
  auto card = boat_card();
  EXPECT_EQ(card.state, ConnectionState::missing);
  EXPECT_EQ(card.status, "Not installed");
  EXPECT_EQ(details(card), Lines{});
  // Without the tool the main button is the install command; once it is there, the main button
  // becomes the sign-in.
  EXPECT_EQ(actions(card), (std::vector<std::string>{"install* $ curl -fsSL https://boat.dev/install | sh", "docs"}));
  EXPECT_EQ(card.actions.at(1).url, "https://docs.boat.dev/quickstart");

  const auto tool = boat_tool("boat version 1.4.0\n");
  card = boat_card();
  EXPECT_EQ(card.state, ConnectionState::signed_out);
  EXPECT_EQ(card.status, "Not signed in");
  // The version is taken out of the printed line: "boat version 1.4.0" shows as "1.4.0", as does a
  // tool that prints the bare number.
  EXPECT_EQ(details(card), (Lines{{"CLI", "1.4.0 · " + tool.string()}}));
  EXPECT_EQ(actions(card), (std::vector<std::string>{"sign_in* $ boat login", "docs"}));
  // Without a key the service isn't asked at all, for either card.
  EXPECT_TRUE(fake.requests().empty());

  // A tool that prints nothing is shown by its path alone.
  test_support::write_text(tool, "#!/bin/sh\nexit 0\n", 0755);
  EXPECT_EQ(details(boat_card()), (Lines{{"CLI", tool.string()}}));
}

TEST_F(BoatCard, SignedInItShowsTheAccountFirstAndThePlanLast) {
  signed_in();
  fake.answer("GET /me", reply(R"({"user":{"login":"ana","email":"ana@example.com"}})"));
  fake.answer("GET /limits",
              reply(R"({"accessTier":"trial","planName":"Pro","activeSandboxes":1,"maxActiveSandboxes":3})"));
  const auto tool = boat_tool("1.4.0\n");
  auto card = boat_card();
  EXPECT_EQ(card.state, ConnectionState::connected);
  EXPECT_EQ(card.status, "Connected");
  // The tier "trial" is shown in place of the plan name "Pro", and the sandbox counts 1 and 3
  // become "1 of 3 VMs running".
  EXPECT_EQ(details(card), (Lines{{"Account", "ana"},
                                  {"CLI", "1.4.0 · " + tool.string()},
                                  {"Signed in with", "BOAT_API_KEY"},
                                  {"Plan", "Trial · 1 of 3 VMs running"}}));
  EXPECT_EQ(actions(card), (std::vector<std::string>{"dashboard", "docs"}));
  EXPECT_EQ(card.actions.at(0).url, "https://boat.dev/dashboard");
  // The two questions may arrive in either order, so they are sorted before the comparison.
  auto calls = fake.calls();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"GET /limits", "GET /me"}));

  // A login that is there but not a text hides the e-mail; a failed "/limits" only costs the plan.
  fake.answer("GET /me", reply(R"({"user":{"login":null,"email":"ana@example.com"}})"));
  fake.answer("GET /limits", reply("", 500));
  card = boat_card();
  EXPECT_EQ(card.state, ConnectionState::connected);
  EXPECT_EQ(details(card),
            (Lines{{"Account", "signed in"}, {"CLI", "1.4.0 · " + tool.string()}, {"Signed in with", "BOAT_API_KEY"}}));
  // The e-mail stands in when the login key is absent altogether, unlike the null login above.
  // With no user object the account line falls back to "signed in".
  fake.answer("GET /me", reply(R"({"user":{"email":"ana@example.com"}})"));
  EXPECT_EQ(details(boat_card()).front(), (std::pair<std::string, std::string>{"Account", "ana@example.com"}));
  fake.answer("GET /me", reply(R"({})"));
  EXPECT_EQ(details(boat_card()).front(), (std::pair<std::string, std::string>{"Account", "signed in"}));
}

TEST_F(BoatCard, ARefusedKeyIsAnExpiredSignIn) {
  signed_in("not-the-key");
  auto card = boat_card();
  EXPECT_EQ(card.state, ConnectionState::signed_out);
  EXPECT_EQ(card.status, "Sign-in expired");
  // A refused key leaves no account or plan line, but the card still says where the key came from,
  // so the user knows what to change.
  EXPECT_EQ(details(card), (Lines{{"Signed in with", "BOAT_API_KEY"}}));
  // The tool is missing, so signing in is not the main button.
  EXPECT_EQ(actions(card), (std::vector<std::string>{"sign_in $ boat login", "docs"}));
  boat_tool("1.4.0\n");
  EXPECT_EQ(actions(boat_card()), (std::vector<std::string>{"sign_in* $ boat login", "docs"}));
}

TEST_F(BoatCard, AnUnreachableServiceIsAnErrorWithItsText) {
  signed_in();
  // Nothing listens on port 1; the port of the text must not read as a refused key either.
  ::setenv("BOAT_API_URL", "http://127.0.0.1:1", 1);
  auto card = boat_card();
  EXPECT_EQ(card.state, ConnectionState::error);
  EXPECT_EQ(card.status, "Boat could not be reached");
  // The size is asserted first because the lines below read index 1.
  ASSERT_EQ(card.details.size(), 2u);
  EXPECT_EQ(card.details[1].label, "Problem");
  // Only the start is compared, as the rest is the connection error's own text.
  EXPECT_TRUE(card.details[1].value.starts_with("Boat API unreachable: ")) << card.details[1].value;
  // A failure to connect doesn't count as signed out, so the buttons are those of a signed-in
  // card.
  EXPECT_EQ(actions(card), (std::vector<std::string>{"dashboard", "docs"}));

  ::setenv("BOAT_API_URL", fake.url().c_str(), 1);
  fake.answer("GET /me", reply(R"({"error":{"code":"internal","message":"down"}})", 500));
  // A 500 from "/me" is a problem as well, written as status, code and message: "Boat 500:
  // internal: down".
  EXPECT_EQ(details(boat_card()), (Lines{{"Signed in with", "BOAT_API_KEY"}, {"Problem", "Boat 500: internal: down"}}));
}

TEST_F(Cards, TheSimulatorCardNeedsXcodesSimulatorToolAndNpx) {
  const auto developer = "/Applications/Xcode.app/Contents/Developer";
  struct Case {
    bool xcode_select;
    bool xcrun;
    bool npx;
    ConnectionState state;
    const char* status;
    std::vector<std::string> actions;
  };
  // The three switches say which tools are there. Either Xcode tool failing gives the same card,
  // and npx matters once both work.
  const Case cases[] = {
      {false, true, true, ConnectionState::missing, "Xcode is not installed", {"xcode*"}},
      {true, false, true, ConnectionState::missing, "Xcode is not installed", {"xcode*"}},
      {true, true, false, ConnectionState::missing, "Node.js is not installed", {"node*"}},
      {true, true, true, ConnectionState::connected, "Ready", {}},
  };
  const auto npx = dir / "bin" / "npx";
  for (const auto& c : cases) {
    // Names the case by its switches, for example "110" for the one without npx.
    SCOPED_TRACE(std::to_string(c.xcode_select) + std::to_string(c.xcrun) + std::to_string(c.npx));
    const auto args = dir / "xcrun-arguments";
    // The tool prints the folder with a line end; the card must show it without.
    settings.xcode_select = c.xcode_select
                                ? test_support::write_printing_tool(dir / "xcode-select", developer + std::string("\n"))
                                : dir / "absent";
    if (c.xcrun) {
      settings.xcrun = test_support::write_printing_tool(dir / "xcrun", "/usr/bin/simctl\n", args);
    } else {
      // This xcrun exists and runs but exits with 1, as it would when it can't find the tool, so
      // its exit status has to be looked at and not just its presence.
      test_support::write_text(dir / "failing-xcrun", "#!/bin/sh\necho 'xcrun: error' >&2\nexit 1\n", 0755);
      settings.xcrun = dir / "failing-xcrun";
    }
    // The cases share one folder, so the npx of the case before has to go. Removing a file that
    // isn't there is no error.
    std::filesystem::remove(npx);
    // An empty file with the executable bit is enough to be found on the search path.
    if (c.npx) test_support::write_text(npx, "", 0755);

    const auto card = simulator_card();
    EXPECT_EQ(card.state, c.state);
    EXPECT_EQ(card.status, c.status);
    EXPECT_EQ(actions(card), c.actions);
    // What was found is listed even when the card as a whole says something is missing, so the
    // expected lines follow the switches and not the state.
    Lines expected;
    if (c.xcode_select) expected.emplace_back("Xcode", developer);
    if (c.npx) expected.emplace_back("npx", npx.string());
    EXPECT_EQ(details(card), expected);
    if (c.xcode_select && c.xcrun) {
      // The fake xcrun wrote its arguments here one to a line: the card asked for `--find simctl`.
      EXPECT_EQ(test_support::read_text(args), "--find\nsimctl\n");
    }
  }
  // Uses the settings the last case left behind, with the three tools in place.
  const auto card = simulator_card();
  EXPECT_EQ(card.id, "simulator");
  EXPECT_EQ(card.name, "iOS Simulator");
}

TEST_F(Cards, OnThisMachineTheSimulatorCardSaysXcodeIsMissing) {
  // A freshly made `Settings` brings back the default paths that the test class had replaced.
  settings.xcode_select = Settings{}.xcode_select;  // the Mac's own tool paths, absent here
  settings.xcrun = Settings{}.xcrun;
  const auto card = simulator_card();
  EXPECT_EQ(card.status, "Xcode is not installed");
  ASSERT_EQ(card.actions.size(), 1u);
  EXPECT_EQ(card.actions[0].label, "Get Xcode");
  EXPECT_EQ(card.actions[0].url, "macappstore://apps.apple.com/app/id497799835");
}

}  // namespace
}  // namespace relay::connections
