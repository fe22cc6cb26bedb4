/*
 * Folds one event at a time into the open questions: a request adds, a resolution removes, the end
 * of the chat clears, and other types change nothing.
 */
#include "relay/live/questions.hpp"

#include <set>
#include <string_view>

#include "base/json/members.hpp"
#include "relay/live/turn.hpp"

namespace relay::live {

namespace {
const std::set<std::string_view> kAnswerable = {"input", "select", "editor", "confirm"};
}  // namespace

void keep_questions(Questions& questions, const std::string& chat, const nlohmann::json& event) {
  const auto type = base::json::text_or_empty(event, "type");
  if (type == "session_closed" || type == "relay_process_exit") {
    questions.erase(chat);
  } else if (type == "extension_ui_request") {
    // Returning before the lookup below keeps an unanswerable request from creating an empty list.
    if (!kAnswerable.contains(base::json::text_or_empty(event, "method"))) return;
    auto& list = questions[chat];
    // A repeated id keeps the first copy and its place.
    if (!has_same_id(list, event)) list.push_back(event);
  } else if (type == "extension_ui_resolved") {
    const auto found = questions.find(chat);
    if (found == questions.end()) return;
    remove_same_id(found->second, event);
    if (found->second.empty()) questions.erase(found);
  }
}

}  // namespace relay::live
