// The Browser card over the browser service's status and the browser found installed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "relay/connections/browser_item.hpp"
#include "tests/relay/connections/card_lines.hpp"

namespace relay::connections {
namespace {

// `status` is what the browser service answers and `installed` the executable found on the
// machine; the card is built from these two alone, so no browser has to run.
TEST(BrowserCard, RunningInstalledOrMissing) {
  const std::filesystem::path chrome = "/usr/bin/chromium";
  struct Case {
    const char* status;
    std::optional<std::filesystem::path> installed;
    ConnectionState state;
    const char* text;
    Lines lines;
  };
  // A browser named in the status counts as running even where none was found installed, and its
  // slashes become spaces: "Chrome/124.0/x" shows as "Chrome 124.0 x running". A negative or
  // fractional page count shows as 0 of 4. A name that is null or a number means not running; then
  // an installed browser gives the ready text, without a page line, and none gives the missing
  // card. A status that isn't an object reads like an empty one.
  const Case cases[] = {
      {R"({"browser":"Chrome/124.0","open":2})", chrome, ConnectionState::connected, "Chrome 124.0 running",
       {{"Executable", "/usr/bin/chromium"}, {"Pages open", "2 of 4"}}},
      {R"({"browser":"Chrome/124.0/x","open":-3})", std::nullopt, ConnectionState::connected, "Chrome 124.0 x running",
       {{"Pages open", "0 of 4"}}},
      {R"({"browser":"HeadlessThing","open":1.5})", std::nullopt, ConnectionState::connected, "HeadlessThing running",
       {{"Pages open", "0 of 4"}}},
      {R"({"browser":null,"open":0})", chrome, ConnectionState::connected, "Ready; starts when a chat opens a page",
       {{"Executable", "/usr/bin/chromium"}}},
      {R"({"browser":7})", chrome, ConnectionState::connected, "Ready; starts when a chat opens a page",
       {{"Executable", "/usr/bin/chromium"}}},
      {R"({"browser":null,"open":0})", std::nullopt, ConnectionState::missing,
       "No Chrome, Chromium, Edge or Brave found", {}},
      {R"([])", std::nullopt, ConnectionState::missing, "No Chrome, Chromium, Edge or Brave found", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto item = browser_item(nlohmann::json::parse(c.status), c.installed);
    EXPECT_EQ(item.id, "browser");
    EXPECT_EQ(item.state, c.state);
    EXPECT_EQ(item.status, c.text);
    EXPECT_EQ(details(item), c.lines);
    // The download button belongs to the missing card; a connected one has no buttons, running or
    // not.
    if (c.state == ConnectionState::missing) {
      EXPECT_EQ(actions(item), std::vector<std::string>{"chrome*"});
      EXPECT_EQ(item.actions[0].url, "https://www.google.com/chrome/");
      EXPECT_EQ(item.actions[0].label, "Get Google Chrome");
    } else {
      EXPECT_TRUE(item.actions.empty());
    }
  }
}

}  // namespace
}  // namespace relay::connections
