#pragma once
// The desktop's dispatcher on an application of the shell that is not running: calls are delivered to
// it as the bridge delivers them, and their answers are read as the page would get them.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.hpp"
#include "app/lib/configuration.hpp"
#include "base/async/runtime.hpp"
#include "mac/gui/application.hpp"
#include "tests/support/app/desktop/recording_app.hpp"
#include "tests/support/mac/gui/recording_opener.hpp"

namespace shell_test {

inline constexpr const char* kOurPage = "pelorin://localhost/index.html";

class Dispatch : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  // `hud`: the panels of the HUD commands.
  explicit Dispatch(std::shared_ptr<mac::hud::HudPanels> hud = nullptr) {
    application_.set_grant(app::lib::page_grant());
    application_.set_opener(opener_);
    auto dispatcher = app::commands::dispatcher(application_, {.application = application_.reference(),
                                                               .app = app_,
                                                               .executor = runtime_.executor(),
                                                               .hud = std::move(hud)});
    application_.set_command_handler([this, dispatcher](mac::gui::CommandCall& call) {
      ++handled_;
      return dispatcher(call);
    });
  }

  // The page's answer: {"ok":…,"value"|"error":…}.
  json call(const std::string& name, json arguments = json::object(), const std::string& window = "main",
            const std::string& page = kOurPage) {
    const auto text = answer_text(name, std::move(arguments), window, page);
    return text ? json::parse(*text) : json("no answer");
  }

  // The same as the page's script receives it, members in the order written.
  std::optional<std::string> answer_text(const std::string& name, json arguments = json::object(),
                                         const std::string& window = "main", const std::string& page = kOurPage) {
    auto answered = std::make_shared<std::promise<std::string>>();
    auto answer = answered->get_future();
    application_.deliver_call({.name = name,
                               .arguments = std::move(arguments),
                               .window = window,
                               .reply = mac::gui::Reply([answered](std::string text) { answered->set_value(std::move(text)); })},
                              page);
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  static json refused(const std::string& text) { return {{"ok", false}, {"error", text}}; }
  static json resolved(json value) { return {{"ok", true}, {"value", std::move(value)}}; }

  base::async::Runtime runtime_{2};
  std::shared_ptr<test_support::desktop::RecordingApp> app_ = std::make_shared<test_support::desktop::RecordingApp>();
  mac::gui::Application application_{app::lib::app_info()};
  std::shared_ptr<test_support::mac::gui::RecordingOpener> opener_ =
      std::make_shared<test_support::mac::gui::RecordingOpener>();
  int handled_ = 0;
};

}  // namespace shell_test
