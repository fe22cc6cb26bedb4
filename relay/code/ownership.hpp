#pragma once
// Which coding sessions a principal may act on, and the public JSON of a session.
#include <expected>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "relay/code/bodies.hpp"
#include "relay/code/relay_parts.hpp"
#include "relay/error.hpp"
#include "store/code/session.hpp"

namespace relay::code {

using store::code::CodeSession;

// The session row the principal may act on. A chat of the directory that no coding client created
// becomes a session of the first all-sessions principal that names it.
std::expected<CodeSession, ApiError> owned(const RelayParts& relay, const Principal& principal, std::string_view id);

std::expected<nlohmann::json, ApiError> public_json(const RelayParts& relay, const CodeSession& row);
std::expected<nlohmann::json, ApiError> public_list(const RelayParts& relay, const std::vector<CodeSession>& rows);

// "http://127.0.0.1:<relay port>/?session=<native id>"
std::string ui_url(const RelayParts& relay, std::string_view native_id);

}  // namespace relay::code
