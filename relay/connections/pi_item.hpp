#pragma once
// The Pi card: which Pi executable chats use, what the agent daemon says of itself, whether Pi still
// answers its version command, and whether a newer Pi was published. Built afresh on every call and
// never fails; only the latest published version is remembered between calls.
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "relay/connections/item.hpp"

namespace pi {
class RpcManager;
}
namespace relay::state {
class ModelCatalogCache;
struct Settings;
}  // namespace relay::state

namespace relay::connections {

class LatestVersionCache;
struct Settings;

// The daemon's facts from its "agentd.info" answer: "Node", "agentd" and "Pi" ("unknown" when not a
// text), "Open chats" (its "sessions") and, when "rss" is a byte count, "RSS" in whole MiB.
std::vector<Detail> daemon_details(const nlohmann::json& info);

// The card reads the model catalogue only when one is cached, and never asks the daemon for one.
boost::asio::awaitable<ConnectionItem> pi_item(const state::Settings& relay, state::ModelCatalogCache& models,
                                               pi::RpcManager& rpc, LatestVersionCache& latest,
                                               const Settings& settings);

}  // namespace relay::connections
