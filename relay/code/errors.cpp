/*
 * Builds the coding API's refusals. The named helpers each fix a code and its status and pass
 * through coded_error, so the text before the first colon is what a client can match on; agent
 * failures bypass it and keep their own message.
 */
#include "relay/code/errors.hpp"

namespace relay::code {

// A current revision of 7 gives "revision_conflict: 7" with status 409.
ApiError coded_error(std::string_view code, std::string_view detail, std::uint16_t status) {
  std::string message(code);
  message += ": ";
  message += detail;
  return {status, std::move(message)};
}

ApiError bad_request(std::string_view detail) { return coded_error("bad_request", detail, 400); }
// The error is held by value, so the view into its message stays valid until coded_error has
// copied the text.
ApiError bad_request(core::read::ReadError error) { return bad_request(std::string_view(error.message)); }
ApiError invalid_credential() { return coded_error("invalid_credential", "scoped code principal required", 401); }
ApiError scope_denied(std::string_view detail) { return coded_error("scope_denied", detail, 403); }
ApiError not_found(std::string_view rest) { return coded_error("not_found", rest, 404); }
ApiError session_not_found(std::string_view session_id) { return coded_error("session_not_found", session_id, 404); }
ApiError command_not_found(std::string_view command_id) { return coded_error("command_not_found", command_id, 404); }
ApiError command_id_conflict(std::string_view store_error) {
  return coded_error("command_id_conflict", store_error, 409);
}
ApiError interaction_expired(std::string_view interaction_id) {
  return coded_error("interaction_expired", interaction_id, 409);
}
ApiError revision_conflict(std::uint64_t current) {
  return coded_error("revision_conflict", std::to_string(current), 409);
}
ApiError ui_required() { return coded_error("ui_required", "Pelorin sh desktop is disconnected", 409); }
ApiError workspace_unavailable(std::string_view detail) { return coded_error("workspace_unavailable", detail, 400); }
ApiError storage_unavailable(std::string_view store_error) {
  return coded_error("storage_unavailable", store_error, 503);
}

// The kind's numeric value is the index into the table, so the table must follow the order of the
// enumeration: value 4 answers 409. A value past the end, such as 6, answers 500.
ApiError from_agent(const pi::error::Error& error) {
  static constexpr std::uint16_t kStatuses[] = {400, 401, 403, 405, 409, 500};
  const auto index = static_cast<std::size_t>(error.kind);
  return {index < std::size(kStatuses) ? kStatuses[index] : std::uint16_t{500}, error.message};
}

}  // namespace relay::code
