/*
 * Turns a command's stored payload into the parameters or message text for the agent, leaving out
 * members that carry no choice and filling in a default text for a bare resume.
 */
#include "relay/code/agent_params.hpp"

#include "base/json/members.hpp"
#include "relay/code/task.hpp"

namespace relay::code {

nlohmann::json create_params(const store::code::CodeSession& row, const nlohmann::json& payload, std::string capability) {
  nlohmann::json params = {{"cwd", row.cwd}, {"name", row.name}, {"capability", std::move(capability)}};
  // A stored create payload writes an unset model as null, so null means the same as absent here.
  if (const auto model = payload.find("model"); model != payload.end() && !model->is_null()) params["model"] = *model;
  if (const auto thinking = payload.find("thinking");
      thinking != payload.end() && thinking->is_string() && !thinking->get<std::string>().empty())
    params["thinking"] = *thinking;
  return params;
}

std::string payload_text(const nlohmann::json& payload) {
  return base::json::text_or_empty(payload, "text");
}

std::string action_message(std::string_view action, const nlohmann::json& payload) {
  auto text = payload_text(payload);
  // Only resume has a fallback; any other action with no text gives the empty text.
  if (action == "resume" && text.empty()) return std::string(kResumeText);
  return text;
}

nlohmann::json ui_response_params(const nlohmann::json& payload) {
  const auto found = payload.find("response");
  // A missing response becomes null and is sent as {"value": null}; a bare true is sent as
  // {"value": true}.
  const auto response = found != payload.end() ? *found : nlohmann::json();
  return response.is_object() ? response : nlohmann::json{{"value", response}};
}

}  // namespace relay::code
