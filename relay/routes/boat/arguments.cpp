/*
 * Turns a request's raw body and query into checked values, or into a bad-request error that names
 * the offending member. body_json comes first, because the other readers look members up in the
 * object it returns. They share text_member, which treats a member of the wrong type as if it were
 * absent.
 */
#include "relay/routes/boat/arguments.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/json/parse.hpp"
#include "base/text/white_space.hpp"
#include "relay/boat/remote_cwd.hpp"
#include "relay/boat/sandbox_id.hpp"
#include "relay/routes/request_reading.hpp"

namespace relay::routes::boat {

std::expected<nlohmann::json, ApiError> body_json(std::string_view body) {
  if (body.empty()) return nlohmann::json::object();
  // A parse failure becomes a JSON null, so malformed text and valid JSON such as [1] are both
  // refused by the object test below.
  auto value = base::json::parse(body).value_or(nullptr);
  if (!value.is_object()) return std::unexpected(ApiError::bad_request("request body must be a JSON object"));
  return value;
}

std::optional<std::string_view> text_member(const nlohmann::json& body, const char* name) {
  const auto member = body.find(name);
  if (member == body.end() || !member->is_string()) return std::nullopt;
  // The view points into the string held by body, so it is good only while body lives and that
  // member is unchanged.
  return std::string_view(member->get_ref<const std::string&>());
}

std::expected<std::string, ApiError> sandbox_arg(std::string_view query, const nlohmann::json& body) {
  std::string candidate;
  if (const auto member = text_member(body, "sandboxId")) {
    // A text sandboxId wins even when it is blank, and the query is then not read. With
    // {"sandboxId": 5} the member counts as absent and the query's id is used.
    candidate = *member;
  } else if (auto id = query_value(query, "id")) {
    candidate = std::move(*id);
  }
  std::string id(base::text::trim_white_space(candidate));
  if (!::relay::boat::valid_sandbox_id(id)) return std::unexpected(ApiError::bad_request("sandboxId must be a bx_ sandbox id"));
  return id;
}

std::optional<std::string> action_arg(std::optional<std::string> query_action, const nlohmann::json& body) {
  if (query_action) return query_action;
  if (const auto member = text_member(body, "action")) return std::string(*member);
  return std::nullopt;
}

std::expected<std::string, ApiError> remote_cwd_arg(const nlohmann::json& body) {
  auto cwd = ::relay::boat::normalize_remote_cwd(text_member(body, "remoteCwd"));
  if (!cwd) return std::unexpected(ApiError::bad_request("remoteCwd must be an absolute path"));
  return std::move(*cwd);
}

nlohmann::json create_request(const nlohmann::json& body) {
  static constexpr std::array<const char*, 7> kForwarded = {"type", "ttlSeconds", "noEnv", "environment",
                                                            "from", "env",        "failFast"};
  nlohmann::json forwarded = nlohmann::json::object();
  for (const char* name : kForwarded) {
    // Looking up with find keeps an absent member absent instead of forwarding it as null.
    if (const auto member = body.find(name); member != body.end()) forwarded[name] = *member;
  }
  return forwarded;
}

std::expected<nlohmann::json, ApiError> ttl_arg(const nlohmann::json& body) {
  const auto ttl = body.find("ttlSeconds");
  // The comparison runs only on integers: 60 passes, while 0, -5 and "60" are refused. Returning
  // JSON rather than a number lets null through as a value.
  if (ttl != body.end() && (ttl->is_null() || (ttl->is_number_integer() && *ttl >= 1))) return *ttl;
  return std::unexpected(ApiError::bad_request("ttlSeconds must be a positive number or null"));
}

nlohmann::json binding_json(const std::optional<store::BoatBinding>& binding) {
  if (!binding) return nullptr;
  return {{"remoteCwd", binding->remote_cwd}, {"sandboxId", binding->sandbox_id}};
}

}  // namespace relay::routes::boat
