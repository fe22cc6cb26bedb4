/*
 * Turns a tool name and its JSON arguments into one HTTP call, and turns that call's outcome into
 * the result shape a tool client reads. tool_request checks the session id first, then matches the
 * name. Read tools become GETs built from the path and counts, while the rest become POSTs that
 * carry the arguments as their body. Nothing here sends anything or keeps state between calls, so
 * a failure text returned by tool_request means that no call was formed.
 */
#include "app/code_cli/tool_call.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/json/members.hpp"
#include "base/json/write.hpp"
#include "base/url_percent.hpp"

namespace app::code_cli {
namespace {

// These tools share one route, the session's commands, and differ only in the action written into
// the body.
constexpr std::array<std::string_view, 6> kControlTools = {"code_prompt",    "code_steer",  "code_follow_up",
                                                           "code_interrupt", "code_resume", "code_compact"};
constexpr std::string_view kToolPrefix = "code_";
constexpr std::uint64_t kDefaultLimit = 100;

// A non-negative integer, else the fallback: negative, fractional and other values included.
std::uint64_t count_argument(const nlohmann::json& arguments, const char* name, std::uint64_t fallback) {
  const auto* found = base::json::member(arguments, name);
  if (found == nullptr) return fallback;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  // A JSON value built in code may hold a non-negative number in signed form, so the unsigned test
  // alone would miss it. A -5 fails here and gives the fallback.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  return fallback;
}

// An empty id passes, because all_of holds for an empty range.
bool ascii_id(std::string_view id) {
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

ApiCall get(std::string path) { return {"GET", std::move(path), std::nullopt}; }
ApiCall post(std::string path, nlohmann::json body) { return {"POST", std::move(path), std::move(body)}; }

std::expected<ApiCall, std::string> control(std::string_view name, const std::string& session,
                                                const nlohmann::json& arguments) {
  if (!arguments.is_object() && !arguments.is_null())
    return std::unexpected(std::string("arguments must be an object"));
  auto body = arguments.is_object() ? arguments : nlohmann::json::object();
  // The action is the name without its prefix, so code_follow_up sends "follow_up". The assignment
  // replaces an action the caller put in the arguments.
  body["action"] = name.substr(kToolPrefix.size());
  return post(session + "/commands", std::move(body));
}

}  // namespace

std::expected<ApiCall, std::string> tool_request(std::string_view name, const nlohmann::json& arguments) {
  // The check runs before the name is matched, so a malformed session_id fails even a tool that
  // doesn't use it. The id enters the path unescaped, which is why only letters, digits and
  // hyphens pass.
  const auto session_id = base::json::text_or_empty(arguments, "session_id");
  if (!ascii_id(session_id)) return std::unexpected(std::string(kInvalidSessionId));
  const auto session = "/v1/code/sessions/" + session_id;

  if (name == "code_capabilities") return get("/v1/code/capabilities");
  if (name == "code_list") return get("/v1/code/sessions");
  if (name == "code_create") return post("/v1/code/sessions", arguments);
  if (name == "code_get") return get(session);
  if (name == "code_read") {
    // Without arguments this asks for cursor=0 and limit=100. Only the lower bound is checked
    // here, so a large limit is passed on as given.
    return get(session + "/messages?cursor=" + std::to_string(count_argument(arguments, "cursor", 0)) +
               "&limit=" + std::to_string(count_argument(arguments, "limit", kDefaultLimit)));
  }
  if (name == "code_changes") return get(session + "/changes");
  if (name == "code_interactions") return get(session + "/interactions");
  if (name == "code_open") return post(session + "/open", arguments);
  if (std::ranges::find(kControlTools, name) != kControlTools.end()) return control(name, session, arguments);
  if (name == "code_events") {
    return get("/v1/code/events?after=" + std::to_string(count_argument(arguments, "after", 0)) +
               "&limit=" + std::to_string(count_argument(arguments, "limit", kDefaultLimit)));
  }
  if (name == "code_resolve_interaction") {
    const auto interaction = base::json::text_or_empty(arguments, "interaction_id");
    // The interaction id isn't held to the session id's alphabet, so it is percent-encoded to stay
    // one path segment. It also remains in the body.
    return post("/v1/code/interactions/" + base::url::encode_path_segment(interaction) + "/resolve", arguments);
  }
  return std::unexpected(std::string(kUnknownTool));
}

nlohmann::json tool_result(const std::expected<nlohmann::json, std::string>& outcome) {
  if (!outcome) {
    // A failed call is still an ordinary tool result, marked by isError. The explicit array keeps
    // content a list although it has one entry.
    return {{"content", nlohmann::json::array({{{"type", "text"}, {"text", outcome.error()}}})}, {"isError", true}};
  }
  return {{"content", nlohmann::json::array({{{"type", "text"}, {"text", base::json::dump(*outcome)}}})},
          {"structuredContent", *outcome},
          {"isError", false}};
}

}  // namespace app::code_cli
