#pragma once
// The parameters of the agent calls a coding command makes.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "store/code/session.hpp"

namespace relay::code {

// "session.create" for the row: cwd, name, capability, and the payload's model (when not null) and
// thinking (when not empty); the caller adds sessionId and requestId.
nlohmann::json create_params(const store::code::CodeSession& row, const nlohmann::json& payload, std::string capability);

// The payload's text member when it is a text, else the empty text.
std::string payload_text(const nlohmann::json& payload);

// The message of an action: a resume without text continues the task it was given.
std::string action_message(std::string_view action, const nlohmann::json& payload);

// "session.uiResponse": the response itself when it is an object, else {"value": response}.
nlohmann::json ui_response_params(const nlohmann::json& payload);

}  // namespace relay::code
