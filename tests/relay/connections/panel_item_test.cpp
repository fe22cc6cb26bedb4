/*
 * Checks how a connection's buttons and details are written into its JSON item, comparing the
 * whole dumped text so that an extra null or a lost key shows.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "relay/connections/panel_item.hpp"

using relay::connections::Action;
using relay::connections::Detail;

// Empty lists are written as `[]`, and the keys the item already had stay.
TEST(ConnectionsView, WritesActionsAndDetailsAlways) {
  nlohmann::json item{{"id", "pi"}, {"status", "ok"}};
  relay::connections::insert_actions(item, {});
  relay::connections::insert_details(item, {});
  EXPECT_EQ(base::json::dump(item), R"({"actions":[],"details":[],"id":"pi","status":"ok"})");
}

TEST(ConnectionsView, LeavesOutWhatAnActionDoesNotHave) {
  nlohmann::json item = nlohmann::json::object();
  relay::connections::insert_actions(
      item, {Action{"install", "Install", std::nullopt, std::nullopt, true},
             Action{"docs", "Docs", std::nullopt, "https://example.invalid/docs", false},
             Action{"update", "Update", "npm i -g pi", std::nullopt, false}});
  relay::connections::insert_details(item, {Detail{"Version", "1.2.3"}, Detail{"Path", ""}});
  // Keys come out sorted because the JSON object keeps them so, while buttons and details keep the
  // given order. An absent command or url leaves no key, but the empty value of "Path" is written.
  EXPECT_EQ(base::json::dump(item),
            R"({"actions":[{"id":"install","label":"Install","primary":true},)"
            R"({"id":"docs","label":"Docs","primary":false,"url":"https://example.invalid/docs"},)"
            R"({"command":"npm i -g pi","id":"update","label":"Update","primary":false}],)"
            R"("details":[{"label":"Version","value":"1.2.3"},{"label":"Path","value":""}]})");
}
