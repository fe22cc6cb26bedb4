#include "pi/agentd/records.hpp"

namespace pi::agentd {

namespace detail {

core::read::Result<std::optional<std::string>> text_or_nothing(core::read::Input& input) {
  if (TRY(input.peek()) != core::read::Kind::string) {
    TRY(input.skip());
    return std::optional<std::string>();
  }
  return std::optional<std::string>(TRY(input.read_string()));
}

}  // namespace detail

AgentdError read_agentd_error(const nlohmann::json* error) {
  if (error != nullptr) {
    if (auto read = core::read::from_value<AgentdError>(*error)) return std::move(*read);
  }
  return {"internal", "invalid agentd error"};
}

std::optional<StateFrame> read_state_frame(const nlohmann::json& frame) {
  auto read = core::read::from_value<StateFrame>(frame);
  if (!read) return std::nullopt;
  return std::move(*read);
}

namespace {
std::optional<std::string> text_member(const nlohmann::json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  const auto found = params.find(key);
  if (found == params.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}
}  // namespace

CallSubject call_subject(std::string_view method, const nlohmann::json& params) {
  CallSubject subject{text_member(params, "sessionId"), std::nullopt};
  if (method == "subscribe") subject.topic = text_member(params, "topic");
  return subject;
}

}  // namespace pi::agentd
