/*
 * Maps a sub-command and its arguments to the method, path and body of one HTTP call, without
 * sending anything. Reads become a GET, while create, message, interrupt and resume become a POST;
 * request takes its method from the user. The helpers fetch arguments by position and parse JSON
 * ones, and TRY passes their failures straight back to the caller.
 */
#include "app/code_cli/commands.hpp"

#include "core/read.hpp"

namespace app::code_cli {
namespace {

constexpr std::string_view kSessions = "/v1/code/sessions";

// The positional argument `position` (counted from 1 after the command's name).
std::expected<std::string, std::string> argument(const std::vector<std::string>& arguments, std::size_t position) {
  // Position 0 is the command's name, so "get" alone has size 1 and fails with "get requires
  // argument 1".
  if (position < arguments.size()) return arguments[position];
  return std::unexpected(arguments[0] + " requires argument " + std::to_string(position));
}

std::expected<nlohmann::json, std::string> json_argument(const std::vector<std::string>& arguments,
                                                         std::size_t position) {
  const auto text = TRY(argument(arguments, position));
  auto value = core::read::from_text<nlohmann::json>(text);
  if (!value) return std::unexpected(std::move(value.error().message));
  return std::move(*value);
}

ApiCall get(std::string path) { return {"GET", std::move(path), std::nullopt}; }

// An empty leaf names the session itself; "s1" with "/messages" gives
// "/v1/code/sessions/s1/messages".
std::string session_path(const std::string& session, std::string_view leaf) {
  return std::string(kSessions) + "/" + session + std::string(leaf);
}

// GET of the session named by the first argument, or of one of its parts.
std::expected<ApiCall, std::string> session_get(const std::vector<std::string>& arguments, std::string_view leaf) {
  const auto session = TRY(argument(arguments, 1));
  return get(session_path(session, leaf));
}

}  // namespace

std::expected<ApiCall, std::string> command_call(const std::vector<std::string>& arguments,
                                                 const std::function<std::string()>& new_command_id) {
  // The list must not be empty: at throws on an empty one instead of returning a failure text.
  const auto& name = arguments.at(0);
  if (name == "health") return get("/v1/code/health");
  if (name == "models") return get("/v1/code/models");
  if (name == "list") return get(std::string(kSessions));
  if (name == "get") return session_get(arguments, "");
  if (name == "read") return session_get(arguments, "/messages");
  if (name == "changes") return session_get(arguments, "/changes");
  if (name == "interactions") return session_get(arguments, "/interactions");
  // Each value is taken before the call is built: a failure inside a braced initializer would leak
  // the members already made.
  if (name == "create") {
    auto body = TRY(json_argument(arguments, 1));
    return ApiCall{"POST", std::string(kSessions), std::move(body)};
  }
  if (name == "message") {
    const auto session = TRY(argument(arguments, 1));
    // The JSON goes out as the user gave it; no command id is added here, unlike for interrupt and
    // resume.
    auto body = TRY(json_argument(arguments, 2));
    return ApiCall{"POST", session_path(session, "/commands"), std::move(body)};
  }
  if (name == "interrupt" || name == "resume") {
    const auto session = TRY(argument(arguments, 1));
    // The command's name doubles as the action. The id is made anew on each call, so running the
    // command again sends a different one.
    return ApiCall{"POST", session_path(session, "/commands"),
                   nlohmann::json{{"action", name}, {"command_id", new_command_id()}}};
  }
  if (name == "request") {
    // Method and path are taken as typed; the function that sends the call checks them both before
    // anything goes out.
    auto method = TRY(argument(arguments, 1));
    auto path = TRY(argument(arguments, 2));
    std::optional<nlohmann::json> body;
    // Name, method and path make three, so a fourth argument is the body. Without it the body
    // stays empty, which differs from sending a JSON null.
    if (arguments.size() > 3) body = TRY(json_argument(arguments, 3));
    return ApiCall{std::move(method), std::move(path), std::move(body)};
  }
  return std::unexpected("unknown command " + name);
}

}  // namespace app::code_cli
