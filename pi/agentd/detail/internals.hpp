#pragma once
// What the link's own sources share about a client: building it and the work on its private state.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "pi/agentd/client.hpp"
#include "pi/agentd/detail/frame_io.hpp"

namespace pi::agentd::detail {

struct ClientInternals {
  static SharedClient make(AgentdConfig config, std::filesystem::path socket_path, AgentdHello hello,
                           std::unique_ptr<AgentdClient::WriteHalf> write_half, AgentdEventSink event_sink,
                           StateSink state_sink);
  // Starts the connection's tasks: its one reader, and the wait that fails calls past their deadline.
  static void start(const SharedClient& client, UnixSocket read_side, const boost::asio::any_io_executor& executor);
  // The connection's one reader: answers, events and state frames until the connection ends.
  static boost::asio::awaitable<void> reader_task(UnixSocket read_side, SharedClient client);
  // Writes one frame; only a wait for another writer or for room in the socket is bounded by `deadline`.
  static boost::asio::awaitable<std::expected<void, error::Error>> write_frame(
      AgentdClient& client, const nlohmann::json& value, std::chrono::steady_clock::time_point deadline);
};

// Subscribes the topic again after a broken sequence; the outcome is of no interest.
boost::asio::awaitable<void> resubscribe(SharedClient client, std::string topic);

// The handshake and connect_or_launch with a count of the relaunches this call already made, which
// bounds how often a daemon that keeps differing is replaced.
boost::asio::awaitable<HandshakeOutcome> handshake(base::fs::UniqueFd socket, AgentdConfig config,
                                                   std::filesystem::path socket_path, AgentdEventSink event_sink,
                                                   StateSink state_sink, bool foreign, int relaunches);
boost::asio::awaitable<std::expected<SharedClient, error::Error>> connect_or_launch(AgentdConfig config,
                                                                                   AgentdEventSink event_sink,
                                                                                   StateSink state_sink,
                                                                                   int relaunches);

}  // namespace pi::agentd::detail
