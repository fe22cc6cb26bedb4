#pragma once
// The one scan of the agents folder at the relay's start: stale sockets are removed, every live host is
// registered and carried until its chat is handed back, and the folder goes once it is empty.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "relay/legacy_hosts/carry.hpp"
#include "relay/legacy_hosts/registry.hpp"

namespace relay::state {
class Transcripts;
}

namespace relay::legacy_hosts {

// Ends after the last carried chat was handed back.
boost::asio::awaitable<void> run(LegacyHosts& hosts, Resubscribe resubscribe);
// The relay's scanner: a chat handed back has its transcript followed on the agent daemon again where
// clients still hold it.
boost::asio::awaitable<void> run(std::shared_ptr<LegacyHosts> hosts, std::shared_ptr<state::Transcripts> transcripts);

}  // namespace relay::legacy_hosts
