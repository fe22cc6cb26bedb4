/*
 * Turns the outcome of a page's call into one JSON text and hands it to `send`, with State shared
 * by the copies of a Reply so that they compete for a single answer.
 */
#include "mac/gui/command_call.hpp"

#include <atomic>

#include "base/json/write.hpp"

namespace mac::gui {
namespace {

std::string value_answer(std::string_view json_text) { return R"({"ok":true,"value":)" + std::string(json_text) + "}"; }

std::string error_answer(std::string_view message) { return R"({"ok":false,"error":)" + base::json::quote(message) + "}"; }

}  // namespace

struct Reply::State {
  explicit State(std::function<void(std::string)> send) : send(std::move(send)) {}
  // Runs when the last copy of the Reply goes; after an earlier answer it sends nothing.
  ~State() { answer(error_answer("the command ended without an answer")); }
  void answer(std::string text) {
    // The exchange lets one thread through even when two answer at once.
    if (!answered.exchange(true)) send(std::move(text));
  }
  std::function<void(std::string)> send;
  std::atomic<bool> answered{false};
};

Reply::Reply(std::function<void(std::string answer)> send) : state_(std::make_shared<State>(std::move(send))) {}

void Reply::resolve(const nlohmann::json& value) const { state_->answer(value_answer(base::json::dump(value))); }

// The text goes in unparsed, so it must be one complete JSON value.
void Reply::resolve_json(std::string_view json_text) const { state_->answer(value_answer(json_text)); }

void Reply::reject(std::string_view message) const { state_->answer(error_answer(message)); }

}  // namespace mac::gui
