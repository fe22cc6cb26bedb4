#pragma once
// The Boat, iOS Simulator and Browser cards of the connections panel. Each is built afresh from its
// probes on every call and never fails: a missing tool, a tool that hangs or fails, a refused
// credential or an unreachable service is one of the card's states.
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "relay/connections/item.hpp"

namespace relay::boat {
class BoatService;
}

namespace relay::connections {

struct Settings;

// Whether a failed "/me" says the credential was refused: the service's answer names " 401" or
// "unauthorized" (both as written); a call that never reached the service refuses nothing.
bool sign_in_refused(std::string_view error);

// The sandbox service's command-line tool in the user's vendor folder or on the search path, and the
// account and plan that its credential signs in to.
boost::asio::awaitable<ConnectionItem> boat_item(const boat::BoatService& boat, const Settings& settings);

// Xcode's developer folder and simulator tool, and npx for the live stream.
boost::asio::awaitable<ConnectionItem> simulator_item(const Settings& settings);

}  // namespace relay::connections
