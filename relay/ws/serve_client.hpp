#pragma once
// One client socket for its whole life: attached to the hub (resumed when it can be), the first
// messages, then the reader that runs the client's commands while the writer sends what the hub
// queues, and the clean-up that gives back the socket's transcript watches.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/http/websocket.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::ws {

inline constexpr std::size_t kMessageLimit = 58'720'256;
inline constexpr std::size_t kCommandsAtOnce = 32;

boost::asio::awaitable<void> serve_client(base::http::WebSocket socket, std::shared_ptr<state::RelayState> state,
                                          std::optional<std::string> resume, std::uint64_t last_seq);

}  // namespace relay::ws
