#pragma once
// The one reader of a host's connection: the Pi's output ("o" lines), its error output ("e" lines) and
// its exit ("x", also the end of the stream or a read error). Every other line is skipped.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "pi/manager/rpc_manager.hpp"
#include "relay/legacy_hosts/agent.hpp"
#include "relay/legacy_hosts/host_reader.hpp"

namespace relay::legacy_hosts {

// Returns when the host has ended; the agent's waiting requests fail then, however the reading ends.
boost::asio::awaitable<void> read_host_output(HostReader reader, std::shared_ptr<Agent> agent, pi::EventSink sink);

}  // namespace relay::legacy_hosts
