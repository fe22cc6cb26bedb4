/*
 * Asks the agent daemon for its two listings over RPC and turns the JSON replies into typed
 * results. Both coroutines wait under a deadline of their own and pass a failed call on as an
 * ApiError. They differ over a malformed reply: `list` reports it as an error through
 * read_listing, while `names` leaves out what it cannot use and still succeeds.
 */
#include "relay/mcp/listing.hpp"

#include <chrono>

#include "pi/manager/rpc_manager.hpp"

namespace relay::mcp {

namespace {

constexpr std::chrono::seconds kListDeadline{30};
constexpr std::chrono::seconds kNamesDeadline{15};

}  // namespace

std::expected<core::mcp::McpListing, ApiError> read_listing(const nlohmann::json& reply) {
  auto listing = core::read::from_value<core::mcp::McpListing>(reply);
  if (!listing) return std::unexpected(ApiError{500, "decode MCP listing: " + listing.error().message});
  return std::move(*listing);
}

boost::asio::awaitable<std::expected<core::mcp::McpListing, ApiError>> list(pi::RpcManager& rpc,
                                                                            const std::filesystem::path& cwd,
                                                                            bool refresh) {
  nlohmann::json params{{"cwd", cwd.string()}, {"refresh", refresh}};
  auto reply = co_await rpc.call("mcp.list", std::move(params), kListDeadline);
  if (!reply) co_return std::unexpected(ApiError::from(reply.error()));
  co_return read_listing(*reply);
}

boost::asio::awaitable<std::expected<std::vector<std::string>, ApiError>> names(pi::RpcManager& rpc) {
  auto reply = co_await rpc.call("mcp.names", nlohmann::json::object(), kNamesDeadline);
  if (!reply) co_return std::unexpected(ApiError::from(reply.error()));
  std::vector<std::string> found;
  // find() is used only on an object; for any other reply this is end(), and the test below checks
  // is_object() again before it looks at the iterator.
  const auto listed = reply->is_object() ? reply->find("names") : reply->end();
  if (reply->is_object() && listed != reply->end() && listed->is_array()) {
    for (const auto& name : *listed) {
      // Entries that are not text are skipped, because get<std::string>() throws on them: ["a", 3,
      // "b"] gives a and b.
      if (name.is_string()) found.push_back(name.get<std::string>());
    }
  }
  co_return found;
}

}  // namespace relay::mcp
