// "mcp_add": a server from the connector catalogue, named and configured here and added by the agent
// daemon, answered with its name and the listing that shows it.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "base/text/white_space.hpp"
#include "core/connectors.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/commands/mcp_answers.hpp"
#include "relay/commands/mcp_folder.hpp"
#include "relay/commands/mcp_servers.hpp"
#include "relay/gmail/server_config.hpp"
#include "relay/mcp/catalog.hpp"
#include "relay/mcp/custom_server.hpp"
#include "relay/mcp/listing.hpp"

namespace relay::commands {

namespace {

// The limit of an addition that sets none of its own.
constexpr std::chrono::seconds kAddDeadline{30};
// Installing a plug-in fetches and builds it.
constexpr std::chrono::seconds kInstallDeadline{600};

// The server to add: its name and the daemon request that adds it.
struct Addition {
  std::string name;
  // Stands for servers given by a config or a connector ID; only the plug-in replaces it.
  std::string method = "mcp.add";
  nlohmann::json params;
  std::chrono::seconds deadline = kAddDeadline;
  bool name_from_reply = false;  // the plug-in's reply names the server it added
};

using Planned = std::expected<Addition, ApiError>;

// The name is needed twice, in the request and in the client's answer, so it is copied into the
// params before it is moved into the result.
Addition configured(std::string name, nlohmann::json config) {
  nlohmann::json params{{"name", name}, {"config", std::move(config)}};
  return {.name = std::move(name), .params = std::move(params)};
}

// A catalogue server under a name made from `base` and the user's name, clear of the servers the
// daemon already has.
boost::asio::awaitable<Planned> unclashing(pi::RpcManager& rpc, const char* base, const std::string& user_name,
                                           nlohmann::json config) {
  // The names must be known before one can be chosen clear of them, so a failure here ends the
  // command with nothing added.
  auto existing = co_await mcp::names(rpc);
  if (!existing) co_return std::unexpected(std::move(existing.error()));
  co_return configured(core::connectors::server_name(base, user_name, *existing), std::move(config));
}

// A custom server has no catalogue base to build a name from, so the user must give one. The names
// the daemon already has are not looked up here, unlike in unclashing.
Planned custom(const ClientCommand& command, const std::string& user_name) {
  if (user_name.empty()) return std::unexpected(ApiError::bad_request("give the server a name"));
  auto name = core::connectors::slug(user_name);
  // A name such as "!!!" is not empty and passes the first check, yet leaves nothing to use once
  // it is a slug.
  if (name.empty()) return std::unexpected(ApiError::bad_request("a server name needs a letter or a digit"));
  auto config = mcp::custom_config(command.transport);
  if (!config) return std::unexpected(std::move(config.error()));
  return configured(std::move(name), std::move(*config));
}

// The name is only a fallback: mcp_add replaces it with the first server in the reply. The
// deadline is raised from 30 to 600 seconds for the installation.
Addition plugin(const std::string& source) {
  return {.name = "basecamp",
          .method = "mcp.installPlugin",
          .params = {{"source", source}, {"name", "basecamp"}},
          .deadline = kInstallDeadline,
          .name_from_reply = true};
}

// Sends a connector ID in place of a config. The name is fixed, so one typed by the user is not
// used.
Addition simulator() { return {.name = "wendric-pi", .params = {{"name", "wendric-pi"}, {"connector", "ios-simulator"}}}; }

// Picks the request for the connector but does not send it. The connector's ID is trimmed and then
// compared exactly: " gmail " matches, while "Gmail" ends at the unknown connector error.
boost::asio::awaitable<Planned> plan(pi::RpcManager& rpc, const state::Features& features, std::uint16_t port,
                                     const ClientCommand& command) {
  // Trimmed so that a name of spaces counts as no name in the checks that follow.
  const std::string user_name(base::text::trim_white_space(command.name));
  const std::string connector(base::text::trim_white_space(command.connector));
  if (connector.empty()) co_return std::unexpected(ApiError::bad_request("connector is required"));
  if (connector == "gmail") {
    auto config = gmail::server_config(*features.gmail, port);
    if (!config) co_return std::unexpected(std::move(config.error()));
    co_return co_await unclashing(rpc, "gmail", user_name, std::move(*config));
  }
  if (connector == "pelorin-hub") {
    const auto& settings = *features.mcp_settings;
    auto config = mcp::hub_config(mcp::hub_cli(settings), settings);
    co_return co_await unclashing(rpc, "pelorin_hub", user_name, std::move(config));
  }
  if (connector == "custom") co_return custom(command, user_name);
  if (connector == "basecamp") co_return plugin(features.mcp_settings->basecamp_plugin_source);
  if (connector == "ios-simulator") co_return simulator();
  co_return std::unexpected(ApiError::bad_request("unknown connector " + base::json::quote(connector)));
}

// The first entry of the reply's "servers" when it is a text.
std::optional<std::string> first_server(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto servers = reply.find("servers");
  // The tests stop at the first that fails, so front() is not reached on an empty array.
  // {"servers": ["a", "b"]} gives "a"; {"servers": []} and {"servers": [1]} give nothing.
  if (servers == reply.end() || !servers->is_array() || servers->empty() || !servers->front().is_string()) {
    return std::nullopt;
  }
  return servers->front().get<std::string>();
}

}  // namespace

// Plans the addition, sends it, then lists the folder's servers and answers with the listing and
// the new name. The folder serves the listing alone and is not part of the add request.
boost::asio::awaitable<Outcome> mcp_add(const state::Sessions& sessions, const state::Features& features,
                                        std::uint16_t port, ClientCommand command) {
  auto& rpc = *sessions.rpc;
  auto addition = co_await plan(rpc, features, port, command);
  if (!addition) co_return std::unexpected(std::move(addition.error()));
  // Set here, after the plan, so that every kind of addition carries it.
  addition->params["requestId"] = daemon_request_id(command);
  // Only the params are moved out of the addition; its name and name_from_reply are still read
  // below.
  auto reply = co_await rpc.call(addition->method, std::move(addition->params), addition->deadline);
  if (!reply) co_return std::unexpected(ApiError::from(reply.error()));
  // A reply without a usable first server leaves the planned name in place.
  if (addition->name_from_reply) addition->name = first_server(*reply).value_or(addition->name);
  auto cwd = mcp_folder(sessions, command);
  if (!cwd) co_return std::unexpected(std::move(cwd.error()));
  auto listed = co_await mcp::list(rpc, *cwd, command.refresh);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto rendered = mcp_added_json(addition->name, *listed);
  if (!rendered) co_return std::unexpected(std::move(rendered.error()));
  co_return std::move(*rendered);
}

}  // namespace relay::commands
