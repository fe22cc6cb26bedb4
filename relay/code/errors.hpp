#pragma once
// The one form of every coding-API refusal: an ApiError whose message is a stable code, ": " and a
// detail, with the status that belongs to the code.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/read/input.hpp"
#include "pi/error.hpp"
#include "relay/error.hpp"

namespace relay::code {

ApiError coded_error(std::string_view code, std::string_view detail, std::uint16_t status);

ApiError bad_request(std::string_view detail);
ApiError bad_request(core::read::ReadError error);
ApiError invalid_credential();
ApiError scope_denied(std::string_view detail);
ApiError not_found(std::string_view rest);
ApiError session_not_found(std::string_view session_id);
ApiError command_not_found(std::string_view command_id);
// Any failure of the replay lookup, the store's "command_id_conflict" included.
ApiError command_id_conflict(std::string_view store_error);
ApiError interaction_expired(std::string_view interaction_id);
ApiError revision_conflict(std::uint64_t current);
ApiError ui_required();
ApiError workspace_unavailable(std::string_view detail);
ApiError storage_unavailable(std::string_view store_error);

// An agent-side failure keeps its message and answers with the status of its kind.
ApiError from_agent(const pi::error::Error& error);

}  // namespace relay::code
