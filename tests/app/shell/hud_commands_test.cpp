// The HUD commands through the dispatcher: open_hud against the fake admin server and a fake relay on
// 127.0.0.1 (the group lookup, the ticket request and the panel's address), close_hud and hud_windows,
// with panels that write down what they are asked.
#include <mutex>

#include "tests/app/shell/backend_dispatch.hpp"
#include "tests/support/base/http/scripted_service.hpp"

namespace {

using mac::MacError;
using mac::hud::HudOpenRequest;
using mac::hud::HudWindow;
using nlohmann::json;
using test_support::desktop::json_answer;
using test_support::http::ScriptedAnswer;

ScriptedAnswer relay_answer(std::uint16_t status, std::string body, std::vector<base::http::HeaderField> headers = {}) {
  return {.status = status, .headers = std::move(headers), .body = std::move(body), .delay = {}};
}

class RecordingPanels : public mac::hud::HudPanels {
 public:
  void set_change_handler(std::optional<mac::hud::ChangeHandler>) override {}
  std::expected<std::vector<HudWindow>, MacError> list() override { return listed; }
  std::expected<HudWindow, MacError> open(const HudOpenRequest& request) override {
    std::lock_guard hold(lock);
    opened.push_back(request);
    auto valid = mac::hud::validate_open_request(request);
    if (!valid) return std::unexpected(valid.error());
    return HudWindow{.key = mac::hud::panel_key(valid->machine_id, valid->session_id),
                     .session_id = valid->session_id,
                     .machine_id = valid->machine_id,
                     .title = valid->title};
  }
  std::expected<void, MacError> close(std::string_view key) override {
    closed.emplace_back(key);
    return refusal ? std::expected<void, MacError>(std::unexpected(*refusal)) : std::expected<void, MacError>();
  }
  std::expected<void, MacError> close_all() override { return {}; }

  std::mutex lock;
  std::vector<HudOpenRequest> opened;  // guarded by lock: open runs on the runtime
  std::vector<std::string> closed;
  std::expected<std::vector<HudWindow>, MacError> listed;
  std::optional<MacError> refusal;
};

class HudCommands : public shell_test::BackendDispatch {
 protected:
  HudCommands() : HudCommands(std::make_shared<RecordingPanels>()) {}
  explicit HudCommands(std::shared_ptr<RecordingPanels> panels) : BackendDispatch(panels), panels_(std::move(panels)) {
    // This Mac's own entry, its address with trailing slashes, and a peer.
    const json group = {{"machineId", "m1"},
                        {"machineName", "Mac"},
                        {"machines",
                         {{{"id", "m1"}, {"name", "Mac"}, {"url", relay_.url() + "//"}, {"token", "master"}, {"local", true}},
                          {{"id", "m2"}, {"name", "Other"}, {"url", "http://127.0.0.1:1"}, {"token", "peer"}}}}};
    server_.script("GET", "group", {json_answer(200, group.dump())});
    ticket(relay_answer(200, R"({"ticket":"T"})", {{"content-type", "application/json"}}));
  }

  void ticket(ScriptedAnswer answer) { relay_.answer("POST", "/api/ws-ticket", std::move(answer)); }

  static json open_request(const std::string& machine, const std::string& session = "a b:c") {
    return {{"request", {{"sessionId", session}, {"machineId", machine}, {"title", "chat"}, {"url", "http://elsewhere/"}}}};
  }

  test_support::http::ScriptedService relay_;
  std::shared_ptr<RecordingPanels> panels_;
};

TEST_F(HudCommands, OpenHudOpensThePanelOnTheRelaysPageWithATicketOfItsMachine) {
  EXPECT_EQ(answer_text("open_hud", open_request("m1")),
            R"({"ok":true,"value":{"key":"m1:a b:c","sessionId":"a b:c","machineId":"m1","title":"chat"}})");
  ASSERT_EQ(panels_->opened.size(), 1u);
  EXPECT_EQ(panels_->opened[0].url, relay_.url() + "/?hud=1&session=a%20b%3Ac&machine=m1&hudKey=m1%3Aa%20b%3Ac&ticket=T");
  EXPECT_EQ(panels_->opened[0].title, "chat");
  const auto asked = relay_.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "POST");
  EXPECT_EQ(asked[0].target, "/api/ws-ticket?route=hud");
  EXPECT_EQ(asked[0].headers.get("authorization").value_or(""), "Bearer master");
  EXPECT_EQ(sent().size(), 1u);

  // The array form, and any ticket text, an empty one too.
  ticket(relay_answer(200, R"({"ticket":""})"));
  const json array_form = {{"request", json::array({"s1", "m1", ""})}};
  EXPECT_EQ(call("open_hud", array_form)["ok"], true);
  EXPECT_TRUE(panels_->opened.back().url.ends_with("&hudKey=m1%3As1&ticket=")) << panels_->opened.back().url;
}

TEST_F(HudCommands, OpenHudFailsWithTheFirstStepsText) {
  struct Case {
    std::string machine;
    ScriptedAnswer relay;
    std::string error;
  };
  const Case cases[] = {
      {"m9", relay_answer(200, ""), "machine m9 is not in this group"},
      {" m1", relay_answer(200, ""), "machine  m1 is not in this group"},
      {"M1", relay_answer(200, ""), "machine M1 is not in this group"},
      {"m1", relay_answer(401, R"({"error":"invalid access key"})"), "relay refused HUD ticket (401 Unauthorized)"},
      // The key must not follow a redirect to wherever the relay points.
      {"m1", relay_answer(302, "", {{"location", "/api/ws-ticket?route=hud&again=1"}}), "relay refused HUD ticket (302 Found)"},
      {"m1", relay_answer(200, R"({"ticket":5})"), "relay returned no HUD ticket"},
      {"m1", relay_answer(200, R"(["T"])"), "relay returned no HUD ticket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ticket(c.relay);
    EXPECT_EQ(call("open_hud", open_request(c.machine)), refused(c.error));
  }
  ticket(relay_answer(200, "not json"));
  const auto undecoded = call("open_hud", open_request("m1"));
  EXPECT_EQ(undecoded["ok"], false);
  EXPECT_TRUE(panels_->opened.empty()) << "no panel without a ticket";

  // The panels' own refusal comes after the ticket.
  ticket(relay_answer(200, R"({"ticket":"T"})"));
  EXPECT_EQ(call("open_hud", open_request("m1", std::string(257, 's'))), refused("chat ID is invalid"));
  EXPECT_EQ(panels_->opened.size(), 1u);

  server_.script("GET", "group", {json_answer(500, R"({"error":"group store is unavailable"})")});
  EXPECT_EQ(call("open_hud", open_request("m1")), refused("group store is unavailable"));
}

TEST_F(HudCommands, CloseHudClosesTheTrimmedKeyAndHudWindowsListsThePanels) {
  EXPECT_EQ(answer_text("close_hud", {{"machineId", " m1 "}, {"sessionId", "\ts1 "}}), R"({"ok":true,"value":null})");
  EXPECT_EQ(panels_->closed, std::vector<std::string>{"m1:s1"});
  panels_->refusal = MacError::Unavailable{"HUD window is not open"};
  EXPECT_EQ(call("close_hud", {{"machineId", "m1"}, {"sessionId", "s2"}}), refused("HUD window is not open"));

  panels_->listed = std::vector<HudWindow>{};
  EXPECT_EQ(answer_text("hud_windows"), R"({"ok":true,"value":[]})");
  panels_->listed = std::vector<HudWindow>{{"m1:s1", "s1", "m1", "one"}, {"m2:s1", "s1", "m2", "two"}};
  EXPECT_EQ(call("hud_windows"), resolved(json::parse(R"([{"key":"m1:s1","sessionId":"s1","machineId":"m1","title":"one"},
                                                          {"key":"m2:s1","sessionId":"s1","machineId":"m2","title":"two"}])")));
  panels_->listed = std::unexpected(MacError(MacError::MainRunLoopNotRunning{"listing HUD panels"}));
  EXPECT_EQ(call("hud_windows"), refused("listing HUD panels needs the macOS main run loop, which is not running"));
}

}  // namespace
