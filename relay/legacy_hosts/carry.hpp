#pragma once
// The watcher of one carried chat: it forwards the host's output while it asks, every poll and at each
// end of a turn, whether the chat is idle. An idle chat, or one still busy at the carry limit, has its
// Pi killed; then, or at once when the host ends by itself, the chat is handed back to the agent daemon.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "relay/legacy_hosts/agent.hpp"
#include "relay/legacy_hosts/host_reader.hpp"
#include "relay/legacy_hosts/registry.hpp"

namespace relay::legacy_hosts {

// Subscribes the chat's transcript again, now on the agent daemon, where clients still follow it.
using Resubscribe = std::function<boost::asio::awaitable<void>(std::string session_id)>;

// The notice that ends a carried chat's events.
nlohmann::json hand_back_notice();

// A get_state reply that says the Pi neither streams nor compacts.
bool reports_idle(const nlohmann::json& reply);

boost::asio::awaitable<void> carry(LegacyHosts& hosts, std::filesystem::path socket, std::shared_ptr<Agent> agent,
                                   HostReader reader, Resubscribe resubscribe);

}  // namespace relay::legacy_hosts
