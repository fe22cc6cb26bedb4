#pragma once
// The relay state's directory, status, transcript and catalogue lookups that the commands and the
// socket use, in one place, so that the commands name each lookup once.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "pi/manager_models.hpp"
#include "relay/error.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::commands::link {

// How long a refresh waits for the daemon's next directory.
inline constexpr std::chrono::milliseconds kRefreshWait{2'000};

// The published directory: an object whose "sessions" lists the chats.
nlohmann::json directory_value(state::RelayState& state);
// The publication number and the directory as clients get it in their first message.
std::pair<std::uint64_t, nlohmann::json> directory_snapshot(state::RelayState& state);
// The statuses last sent to clients; an empty object before the first.
nlohmann::json cached_session_statuses(state::RelayState& state);

// Subscribes to the daemon's directory again and waits, at most kRefreshWait, for its next snapshot.
boost::asio::awaitable<std::expected<void, ApiError>> refresh_directory(std::shared_ptr<state::RelayState> state);
// Subscribes to the daemon's directory again, so that it publishes its directory anew.
boost::asio::awaitable<void> resubscribe_directory(std::shared_ptr<state::RelayState> state);

// Gives back one relay-wide watch of the chat's transcript, closing the daemon's subscription with
// the last one.
boost::asio::awaitable<std::expected<void, ApiError>> unsubscribe_transcript(std::shared_ptr<state::RelayState> state,
                                                                             std::string session_id);

// The cached model catalogue, asked of the daemon when nothing is cached.
boost::asio::awaitable<std::expected<pi::manager::ModelCatalog, ApiError>> model_catalog(
    std::shared_ptr<state::RelayState> state);

}  // namespace relay::commands::link
