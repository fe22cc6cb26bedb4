#pragma once
// What the sandbox-VM routes read from a request: the body as a JSON object, the sandbox ID, the
// action, and the chat's binding in the form answered.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "relay/error.hpp"
#include "store/boat.hpp"

namespace relay::routes::boat {

// An empty body is {}; anything else must be a JSON object.
std::expected<nlohmann::json, ApiError> body_json(std::string_view body);
// The body's text "sandboxId", else the query's "id"; trimmed, it must be a sandbox ID.
std::expected<std::string, ApiError> sandbox_arg(std::string_view query, const nlohmann::json& body);
// The query's "action" when the query has one (even empty), else the body's text "action"; as given.
std::optional<std::string> action_arg(std::optional<std::string> query_action, const nlohmann::json& body);
// The chat's folder on the VM from the body's text "remoteCwd"; "/home/user" without one.
std::expected<std::string, ApiError> remote_cwd_arg(const nlohmann::json& body);
// The members of a create body that the service takes, copied as given (null included); no other.
nlohmann::json create_request(const nlohmann::json& body);
// The body's "ttlSeconds" for extend: a JSON integer of at least 1 without fraction or exponent, or null.
std::expected<nlohmann::json, ApiError> ttl_arg(const nlohmann::json& body);
// {"remoteCwd": …, "sandboxId": …}, or null without a binding.
nlohmann::json binding_json(const std::optional<store::BoatBinding>& binding);
// The body's text member, or none when it is absent or of another type.
std::optional<std::string_view> text_member(const nlohmann::json& body, const char* name);

}  // namespace relay::routes::boat
