/*
 * Serves a chat's window references: it splits the path into an id and an action, looks the action
 * up in a table and runs it on the window service. The table fixes the method each action allows
 * and the status its failures get. Checks run from the general to the particular: authentication,
 * service present, id, action, method. Only then is the service called, with the session id that
 * authentication gave.
 */
#include "relay/routes/windows/routes.hpp"

#include <array>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text/base64.hpp"
#include "base/try.hpp"
#include "core/window.hpp"
#include "relay/commands/windows.hpp"
#include "relay/error.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/windows/service.hpp"

namespace relay::routes::windows {

namespace {

using base::http::Method;
using base::http::Response;

enum class Action { inspect, focus, screenshot, resolve_code };

struct ActionRule {
  std::string_view name;
  Action action;
  Method method;
  std::uint16_t failure_status;  // the service's message is kept, its status is not
};

// A new action needs an enumerator, a row here with the array size raised, and a case in
// perform(). Reading actions fail with 404, acting ones with 400.
constexpr std::array<ActionRule, 4> kActions = {{
    {"inspect", Action::inspect, Method::get, 404},
    {"focus", Action::focus, Method::post, 400},
    {"screenshot", Action::screenshot, Method::post, 400},
    {"resolve-code", Action::resolve_code, Method::get, 404},
}};

// Names match exactly, case included, so "Focus" finds no rule.
std::optional<ActionRule> rule_of(std::string_view name) {
  for (const auto& rule : kActions) {
    if (rule.name == name) return rule;
  }
  return std::nullopt;
}

struct Target {
  std::string reference_id;
  std::optional<std::string> action;  // none: no action text at all
};

Target target_of(std::string_view rest) {
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  // Slashes at both ends are gone by now and only the first one left divides: "/ab/focus/" gives
  // "ab" and "focus", "ab/" gives "ab" with no action, and "ab/focus/x" gives the action
  // "focus/x", which no rule matches.
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {std::string(rest), std::nullopt};
  return {std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

// A success passes through untouched; a failure is rebuilt from the given status and the old
// message.
template <class T>
std::expected<T, ApiError> with_status(std::expected<T, ApiError> outcome, std::uint16_t status) {
  if (!outcome) return std::unexpected(ApiError{status, std::move(outcome.error().message)});
  return outcome;
}

// TRY leaves the function with the error at once, so each answer below is built from a successful
// result only.
std::expected<nlohmann::json, ApiError> perform(::relay::windows::WindowService& service, const ActionRule& rule,
                                                const std::string& session_id, const std::string& reference_id,
                                                std::string_view query) {
  switch (rule.action) {
    case Action::inspect: {
      auto found = TRY(with_status(service.inspect(session_id, reference_id), rule.failure_status));
      return nlohmann::json{{"reference", core::window::to_value(found)}};
    }
    case Action::focus: {
      auto focused = TRY(with_status(service.focus(session_id, reference_id), rule.failure_status));
      return nlohmann::json{{"focused", true}, {"referenceId", focused.id}};
    }
    case Action::screenshot: {
      // Only the exact value "attached" asks for the picture already held; a missing parameter or
      // any other text means a fresh capture.
      const bool fresh = query_value(query, "freshness") != "attached";
      auto captured = TRY(with_status(service.capture(session_id, reference_id, fresh), rule.failure_status));
      return nlohmann::json{
          {"image", {{"data", base64_png(captured.png)}, {"mimeType", "image/png"}, {"type", "image"}}},
          {"reference", core::window::to_value(captured.reference)},
          {"stale", captured.stale}};
    }
    // Makes the same service call as inspect but answers with only the code paths and the ids.
    case Action::resolve_code: {
      auto found = TRY(with_status(service.inspect(session_id, reference_id), rule.failure_status));
      return nlohmann::json{{"paths", core::window::to_value(found.window.code_paths)},
                            {"referenceId", found.id},
                            {"sourceMachineId", found.source_machine_id}};
    }
  }
  // Each enumerator has a case that returns. Reaching this line is undefined behaviour, so a new
  // Action must get its case above.
  std::unreachable();
}

}  // namespace

std::string base64_png(std::string_view bytes) { return base::base64::encode(bytes); }

boost::asio::awaitable<Response> reference(state::Access& access, ::relay::windows::WindowService* windows,
                                           base::http::Request& request) {
  // The id of the chat comes from authentication, not from the path, and each service call is made
  // under it.
  auto session_id = require_session_auth(access, request.query(), request.headers);
  if (!session_id) co_return std::move(session_id.error()).into_response();
  // The pointer is null when there is no window service. This is tested after authentication, so a
  // caller without access does not learn of it.
  if (!windows) co_return ApiError{503, commands::unavailable_windows().message}.into_response();

  const auto target = target_of(request.param("rest").value_or(""));
  if (target.reference_id.empty()) co_return ApiError::bad_request("window reference id is required").into_response();
  // No action text means "inspect", so the bare id reads the reference.
  const auto rule = rule_of(target.action.value_or("inspect"));
  if (!rule) co_return ApiError::not_found("unknown window reference action").into_response();
  // HEAD reaches here through the GET registration and is refused like any other method.
  if (request.method != rule->method) co_return ApiError::method_not_allowed().into_response();

  auto answer = perform(*windows, *rule, *session_id, target.reference_id, request.query());
  if (!answer) co_return std::move(answer.error()).into_response();
  co_return json_response(200, std::move(*answer));
}

}  // namespace relay::routes::windows
