/*
 * Sends the commands that act on a chat's running agent. Each handler checks its own input, builds
 * the parameters and goes through call_session, which opens the session and makes a single call
 * with the deadline it is given. The handlers then pass the reply on as it is, pick out its data
 * or replace it with a short confirmation. Input limits are checked before the session is opened,
 * so a refused command does not reach the agent.
 */
#include "relay/commands/run_control.hpp"

#include <chrono>

#include "base/text/lowercase.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "core/slash_command.hpp"
#include "pi/commands.hpp"
#include "relay/commands/open_session.hpp"

namespace relay::commands {

namespace {

constexpr std::chrono::seconds kAbortDeadline{15};
constexpr std::chrono::seconds kCompactDeadline{600};
constexpr std::chrono::seconds kSlashCommandDeadline{600};
constexpr std::chrono::seconds kUiResponseDeadline{15};
// Counted in Unicode scalars, unlike the limits below, which count bytes.
constexpr std::size_t kCompactInstructionCharacters = 20'000;
constexpr std::size_t kSlashArgumentBytes = 200'000;
constexpr std::size_t kUiRequestIdBytes = 200;
constexpr std::size_t kUiValueBytes = 200'000;

}  // namespace

// The deadline is passed to the call alone and does not cover opening the session. On success the
// outcome always holds a value, which compact relies on when it dereferences twice.
boost::asio::awaitable<Outcome> call_session(const state::Sessions& sessions, state::Capabilities& capabilities,
                                             const std::string& session_id, std::string method, nlohmann::json params,
                                             std::chrono::seconds deadline) {
  auto session = co_await open_session(sessions, capabilities, session_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  auto reply = co_await (*session)->call(std::move(method), std::move(params), deadline);
  if (!reply) co_return std::unexpected(ApiError::from(reply.error()));
  co_return std::move(*reply);
}

// An empty id adds no key, so the daemon sees a request without "requestId" and not one with a
// blank id.
nlohmann::json with_request_id(nlohmann::json params, const std::string& request_id) {
  if (!request_id.empty()) params["requestId"] = request_id;
  return params;
}

// The name is trimmed and lowercased before it is validated: " Review " with the arguments " a b "
// gives "/review a b", and blank arguments give "/review" without a trailing space.
std::expected<std::string, ApiError> slash_command_message(const std::string& name, const std::string& arguments) {
  const auto command = base::text::lowercase(base::text::trim_white_space(name));
  if (!core::protocol::valid_slash_command_name(command)) {
    return std::unexpected(ApiError::bad_request("slash command name is invalid"));
  }
  // Measures the arguments before trimming, so surrounding white space counts towards the limit.
  if (arguments.size() > kSlashArgumentBytes) {
    return std::unexpected(ApiError::bad_request("slash command arguments are too large"));
  }
  const auto trimmed = base::text::trim_white_space(arguments);
  if (trimmed.empty()) return "/" + command;
  return "/" + command + " " + std::string(trimmed);
}

std::expected<void, ApiError> check_ui_request_id(const std::string& ui_request_id) {
  // Trimming serves only the blank test; the length is that of the id as sent, padding included.
  if (base::text::trim_white_space(ui_request_id).empty() || ui_request_id.size() > kUiRequestIdBytes) {
    return std::unexpected(ApiError::bad_request("extension UI request ID is invalid"));
  }
  return {};
}

boost::asio::awaitable<Outcome> abort(const state::Sessions& sessions, state::Capabilities& capabilities,
                                      ClientCommand command) {
  co_return co_await call_session(sessions, capabilities, command.session_id, "session.abort", nlohmann::json::object(),
                                  kAbortDeadline);
}

boost::asio::awaitable<Outcome> compact(const state::Sessions& sessions, state::Capabilities& capabilities,
                                        ClientCommand command) {
  // Only the count uses the trimmed text; the instructions are passed on untrimmed. Counting
  // scalars makes an accented letter stored as one code point count once, though it takes two
  // bytes in UTF-8.
  if (base::text::count_scalars(base::text::trim_white_space(command.custom_instructions)) >
      kCompactInstructionCharacters) {
    co_return std::unexpected(ApiError::bad_request("compact instructions must be 20,000 characters or fewer"));
  }
  auto reply = co_await call_session(
      sessions, capabilities, command.session_id, "session.compact",
      with_request_id(pi::commands::compact(command.custom_instructions), command.request_id), kCompactDeadline);
  if (!reply) co_return reply;
  // The first star opens the expected, the second the optional inside it. Only the "data" part of
  // the wrapped reply is answered, and it is null if that key is absent.
  co_return (**reply)["data"];
}

boost::asio::awaitable<Outcome> run_slash_command(const state::Sessions& sessions, state::Capabilities& capabilities,
                                                  ClientCommand command) {
  auto message = slash_command_message(command.command_name, command.command_arguments);
  if (!message) co_return std::unexpected(std::move(message.error()));
  // A slash command travels as an ordinary prompt without images, but with ten minutes to answer
  // where a plain prompt has thirty seconds.
  co_return co_await call_session(
      sessions, capabilities, command.session_id, "session.prompt",
      with_request_id(pi::commands::prompt(*message, {}, command.streaming_behavior), command.request_id),
      kSlashCommandDeadline);
}

boost::asio::awaitable<Outcome> extension_ui_response(const state::Sessions& sessions,
                                                      state::Capabilities& capabilities, ClientCommand command) {
  // The variable holds the result of the check, so the negated test is the case where the id was
  // refused.
  if (auto invalid = check_ui_request_id(command.ui_request_id); !invalid) {
    co_return std::unexpected(std::move(invalid.error()));
  }
  if (command.value.size() > kUiValueBytes) {
    co_return std::unexpected(ApiError::bad_request("extension UI response is too large"));
  }
  const auto answer = pi::commands::UiAnswer::from_parts(command.cancelled, command.confirmed, command.value);
  auto reply =
      co_await call_session(sessions, capabilities, command.session_id, "session.uiResponse",
                            pi::commands::extension_ui_response(command.ui_request_id, answer), kUiResponseDeadline);
  if (!reply) co_return reply;
  // The session's own reply is dropped; the client only learns that the answer was handed over.
  co_return nlohmann::json{{"sent", true}};
}

}  // namespace relay::commands
