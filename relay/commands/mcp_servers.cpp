/*
 * Turns the client's MCP commands into requests to the agent daemon. Commands that alter a server
 * check their own fields first, then go through change, which resolves the folder, sends the
 * request and ends in the same listing that mcp_servers gives. Login and connection requests go
 * straight to call and return the daemon's reply. The catalogue and the Gmail client are handled
 * in the relay without a daemon request.
 */
#include "relay/commands/mcp_servers.hpp"

#include <chrono>

#include "base/text/white_space.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "pi/paths.hpp"
#include "relay/commands/mcp_answers.hpp"
#include "relay/commands/mcp_folder.hpp"
#include "relay/gmail/service.hpp"
#include "relay/mcp/catalog.hpp"
#include "relay/mcp/listing.hpp"

namespace relay::commands {

namespace {

// Applies to each request sent through call; a change and the listing after it do not share it.
constexpr std::chrono::seconds kDeadline{30};

// Trimmed, so a name of spaces is empty and is refused by the checks below.
std::string server_name(const ClientCommand& command) {
  return std::string(base::text::trim_white_space(command.name));
}

// Turns a rendered answer into an Outcome, keeping the error of one that could not be written.
Outcome answer(std::expected<nlohmann::json, ApiError> rendered) {
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  return std::move(*rendered);
}

// The folder is resolved first, so an unknown chat fails before the daemon is asked.
boost::asio::awaitable<Outcome> listing(const state::Sessions& sessions, ClientCommand command) {
  auto cwd = mcp_folder(sessions, command);
  if (!cwd) co_return std::unexpected(std::move(cwd.error()));
  auto listed = co_await mcp::list(*sessions.rpc, *cwd, command.refresh);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  co_return answer(mcp_listing_json(*listed));
}

// Gives the daemon's reply as it is and turns a failed call into an ApiError.
boost::asio::awaitable<Outcome> call(pi::RpcManager& rpc, std::string method, nlohmann::json params) {
  auto reply = co_await rpc.call(std::move(method), std::move(params), kDeadline);
  if (!reply) co_return std::unexpected(ApiError::from(reply.error()));
  co_return std::move(*reply);
}

// A change of one server: its request with the folder, the name and the request ID added, then the
// listing. The reply of the change itself is not shown.
boost::asio::awaitable<Outcome> change(const state::Sessions& sessions, ClientCommand command, std::string method,
                                       nlohmann::json params) {
  // Resolved before the request is sent, so a bad folder stops the command with nothing changed.
  auto cwd = mcp_folder(sessions, command);
  if (!cwd) co_return std::unexpected(std::move(cwd.error()));
  params["cwd"] = cwd->string();
  // The fields are read from the command here because it is moved into the listing at the end.
  params["server"] = server_name(command);
  params["requestId"] = daemon_request_id(command);
  auto changed = co_await call(*sessions.rpc, std::move(method), std::move(params));
  // A refused change returns its own error, and no listing is made.
  if (!changed) co_return changed;
  co_return co_await listing(sessions, std::move(command));
}

Outcome unnamed() { return std::unexpected(ApiError::bad_request("server name is required")); }

}  // namespace

// Shared with mcp_add, so that every change sent to the daemon carries an ID even when the client
// gave none.
std::string daemon_request_id(const ClientCommand& command) {
  return command.request_id.empty() ? pi::paths::new_uuid() : command.request_id;
}

boost::asio::awaitable<Outcome> mcp_servers(const state::Sessions& sessions, ClientCommand command) {
  co_return co_await listing(sessions, std::move(command));
}

boost::asio::awaitable<Outcome> mcp_set_enabled(const state::Sessions& sessions, ClientCommand command) {
  // Tests whether a value was sent, not the value itself: false is a valid request, and a missing
  // one must not be taken for it.
  if (!command.enabled) co_return std::unexpected(ApiError::bad_request("enabled is required"));
  if (server_name(command).empty()) co_return unnamed();
  // Built in a statement of its own because the command is moved in the next one, where the order
  // of evaluating arguments is not fixed.
  nlohmann::json params{{"enabled", *command.enabled}};
  co_return co_await change(sessions, std::move(command), "mcp.setEnabled", std::move(params));
}

boost::asio::awaitable<Outcome> mcp_set_tools(const state::Sessions& sessions, ClientCommand command) {
  if (server_name(command).empty()) co_return unnamed();
  // Either field is enough. With both missing the request would change nothing, so it is refused.
  if (!command.new_tools && command.tools.empty()) {
    co_return std::unexpected(ApiError::bad_request("newTools or tools is required"));
  }
  nlohmann::json params{{"tools", nlohmann::json::object()}};
  // A tool without a value is sent as null, not left out: "read" on and "write" unset give
  // {"read": true, "write": null}. "tools" stays an empty object when only newTools was sent.
  for (const auto& [tool, on] : command.tools) params["tools"][tool] = on ? nlohmann::json(*on) : nlohmann::json();
  if (command.new_tools) params["newTools"] = *command.new_tools;
  co_return co_await change(sessions, std::move(command), "mcp.setTools", std::move(params));
}

boost::asio::awaitable<Outcome> mcp_set_access(const state::Sessions& sessions, ClientCommand command) {
  if (server_name(command).empty()) co_return unnamed();
  // The same rule as for the tools: one of the two fields must be there.
  if (!command.new_tools_access && command.access.empty()) {
    co_return std::unexpected(ApiError::bad_request("newToolsAccess or access is required"));
  }
  // Indexed by the enum's numeric value, so the order must follow the enum's: value 1 gives "ask".
  // A new enum value needs an entry here, or the index runs past the end.
  static constexpr const char* kAccess[] = {"allow", "ask", "off"};
  nlohmann::json params{{"tools", nlohmann::json::object()}};
  for (const auto& [tool, access] : command.access) {
    params["tools"][tool] = access ? nlohmann::json(kAccess[static_cast<int>(*access)]) : nlohmann::json();
  }
  // The default for new tools is optional and is left out when not given, while a tool without an
  // access is sent as null.
  if (command.new_tools_access) params["newTools"] = std::string(core::mcp::name(*command.new_tools_access));
  co_return co_await change(sessions, std::move(command), "mcp.setAccess", std::move(params));
}

boost::asio::awaitable<Outcome> mcp_remove(const state::Sessions& sessions, ClientCommand command) {
  // Removal needs only the name; change adds the folder and the request ID to the empty object.
  if (server_name(command).empty()) co_return unnamed();
  co_return co_await change(sessions, std::move(command), "mcp.remove", nlohmann::json::object());
}

boost::asio::awaitable<Outcome> mcp_server_action(const state::Sessions& sessions, ClientCommand command,
                                                  std::string method) {
  auto cwd = mcp_folder(sessions, command);
  if (!cwd) co_return std::unexpected(std::move(cwd.error()));
  // Unlike change, this adds no request ID and asks for no listing afterwards.
  nlohmann::json params{{"cwd", cwd->string()}, {"server", command.name}};
  co_return co_await call(*sessions.rpc, std::move(method), std::move(params));
}

// Needs no folder: the server's name and the redirect URL are all that is sent.
boost::asio::awaitable<Outcome> mcp_complete_login(pi::RpcManager& rpc, ClientCommand command) {
  nlohmann::json params{{"server", command.name}, {"redirectUrl", command.redirect_url}};
  co_return co_await call(rpc, "mcp.completeLogin", std::move(params));
}

// Sends the name alone, also without a folder.
boost::asio::awaitable<Outcome> mcp_cancel_login(pi::RpcManager& rpc, ClientCommand command) {
  nlohmann::json params{{"server", command.name}};
  co_return co_await call(rpc, "mcp.cancelLogin", std::move(params));
}

Outcome mcp_catalog(gmail::GmailService& gmail, const mcp::Settings& settings) {
  return answer(mcp_catalog_json(mcp::catalog(gmail, settings)));
}

Outcome gmail_set_client(gmail::GmailService& gmail, const mcp::Settings& settings, const ClientCommand& command) {
  // A failed save returns its error. The catalogue is built only after a successful one, so it is
  // read with the new client in place.
  if (auto saved = gmail.set_client(command.client_id, command.api_key); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return mcp_catalog(gmail, settings);
}

}  // namespace relay::commands
