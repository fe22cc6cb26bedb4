#pragma once
// Keeping, restarting or replacing the daemon found on this app's own socket.
#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "pi/agentd/client.hpp"

namespace pi::agentd {

// The last stage of a handshake on this app's own socket: keeps, restarts or replaces the daemon.
boost::asio::awaitable<HandshakeOutcome> check_replacement(SharedClient client, int relaunches);
// A daemon on the own socket that speaks a newer protocol: end it and launch afresh.
boost::asio::awaitable<HandshakeOutcome> replace_newer_protocol(std::int32_t pid, AgentdConfig config,
                                                                AgentdEventSink event_sink, StateSink state_sink,
                                                                int relaunches);

}  // namespace pi::agentd
