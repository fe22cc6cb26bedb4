#pragma once
// A card's details and buttons in a form that compares in one line, the fake services' answers, and
// the data home that the agent daemon's Node is found in.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "relay/connections/item.hpp"
#include "tests/support/base/http/scripted_service.hpp"

namespace relay::connections {

using Lines = std::vector<std::pair<std::string, std::string>>;

inline Lines details(const ConnectionItem& item) {
  Lines lines;
  for (const auto& detail : item.details) lines.emplace_back(detail.label, detail.value);
  return lines;
}

inline std::vector<std::string> labels(const ConnectionItem& item) {
  std::vector<std::string> found;
  for (const auto& detail : item.details) found.push_back(detail.label);
  return found;
}

// Each button as its id, with "*" when it is the main one and " $ <command>" when it has one.
inline std::vector<std::string> actions(const ConnectionItem& item) {
  std::vector<std::string> shown;
  for (const auto& action : item.actions) {
    shown.push_back(action.id + (action.primary ? "*" : "") + (action.command ? " $ " + *action.command : ""));
  }
  return shown;
}

// This user's data home, where the set-up script put the Node that runs the agent daemon: kept for
// the daemon when a test moves HOME.
inline std::string data_home() {
  if (const char* set = std::getenv("XDG_DATA_HOME"); set != nullptr && *set != '\0') return set;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share";
}

inline test_support::http::ScriptedAnswer reply(std::string body, std::uint16_t status = 200) {
  test_support::http::ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

}  // namespace relay::connections
