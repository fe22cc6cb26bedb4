/*
 * Builds the JSON-RPC envelopes and the results that go inside them. A method's result comes from
 * initialize or tool_result and is then wrapped by success, while error builds its whole answer
 * itself.
 */
#include "relay/gmail/rpc/envelope.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "relay/gmail/google.hpp"

namespace relay::gmail::rpc {

namespace {

// Missing params, a version that is not text and an unknown version all get the first entry, so
// the order of kVersions decides the fallback.
std::string_view chosen_version(const nlohmann::json& params) {
  if (!params.is_object()) return kVersions[0];
  const auto asked = params.find("protocolVersion");
  if (asked == params.end() || !asked->is_string()) return kVersions[0];
  // get_ref throws on a value that is not a string, so the is_string test must come first.
  const auto found = std::ranges::find(kVersions, asked->get_ref<const std::string&>());
  return found == std::end(kVersions) ? kVersions[0] : *found;
}

}  // namespace

nlohmann::json initialize(const nlohmann::json& params, const std::optional<std::string>& address) {
  const std::string label = address ? "Gmail mailbox " + *address : "Gmail mailbox";
  return {{"protocolVersion", chosen_version(params)},
          {"capabilities", {{"tools", {{"listChanged", false}}}}},
          {"serverInfo", {{"name", "pelorin-gmail"}, {"version", kVersion}}},
          {"instructions", label +
                               ": search and read mail, create drafts, change labels, trash threads. Nothing is sent.\n"
                               "create_draft saves a draft for the user to review and send from Gmail."}};
}

nlohmann::json tool_result(const nlohmann::json& value) {
  nlohmann::json result{{"content", nlohmann::json::array({{{"type", "text"}, {"text", base::json::dump_indented(value)}}})}};
  // An array or null reaches the client as text only.
  if (value.is_object()) result["structuredContent"] = value;
  return result;
}

// The id may be null, for a body that was no single request.
nlohmann::json error(nlohmann::json id, std::int64_t code, std::string message) {
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

// The id goes back with its type unchanged, number or text, so that the client can match the
// answer to its request.
nlohmann::json success(nlohmann::json id, nlohmann::json result) {
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

}  // namespace relay::gmail::rpc
