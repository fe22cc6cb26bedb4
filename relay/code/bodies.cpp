/*
 * Writes request bodies, principals and receipts as JSON objects with a fixed set of members.
 * Unset optionals become null instead of being dropped, so the same values give the same members
 * each time.
 */
#include "relay/code/bodies.hpp"

namespace relay::code {

// The order of the members here does not matter, as the JSON object sorts them by name; adding or
// renaming one changes the stored text that the payload hash is taken from.
nlohmann::json serialize(const CreateSession& body) {
  return {{"command_id", body.command_id},
          {"delegation_id", body.delegation_id},
          {"cwd", body.cwd},
          {"name", body.name},
          {"model", body.model ? core::models::to_value(*body.model) : nlohmann::json(nullptr)},
          {"thinking", body.thinking},
          {"text", body.text}};
}

// An expected revision of 0 is written as 0 and stays distinct from null, which means none was
// given.
nlohmann::json serialize(const SessionCommand& body) {
  return {{"command_id", body.command_id},
          {"action", body.action},
          {"text", body.text},
          {"expected_revision", body.expected_revision ? nlohmann::json(*body.expected_revision) : nlohmann::json(nullptr)},
          {"response", body.response}};
}

nlohmann::json serialize(const Principal& principal) {
  return {{"id", principal.id},
          {"label", principal.label},
          {"actions", principal.actions},
          {"allowed_roots", principal.allowed_roots},
          {"all_sessions", principal.all_sessions}};
}

nlohmann::json serialize(const CommandReceipt& receipt) {
  return {{"command_id", receipt.command_id}, {"session_id", receipt.session_id},
          {"delegation_id", receipt.delegation_id}, {"run_id", receipt.run_id},
          {"status", receipt.status},         {"result", receipt.result},
          {"event_cursor", receipt.event_cursor},   {"revision", receipt.revision}};
}

}  // namespace relay::code
