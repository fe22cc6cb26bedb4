#pragma once
// The connections panel's routes, for an authenticated device: GET /api/connections (the four cards,
// Pi, Boat, iOS Simulator and Browser), GET /api/connections/pi (the Pi card alone) and POST
// /api/connections/action, which opens a card's command in a terminal window. The relay installs
// nothing itself, and learns nothing of how the command ends: the next look at the cards shows it.
#include <boost/asio/awaitable.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace pi {
class RpcManager;
}
namespace relay::boat {
class BoatService;
}
namespace relay::browser {
class BrowserService;
}
namespace relay::connections {
class LatestVersionCache;
struct Settings;
}  // namespace relay::connections
namespace relay::state {
class Access;
class ModelCatalogCache;
struct Settings;
}  // namespace relay::state

namespace relay::routes::connections {

// What the cards read, all held by the relay state for its life.
struct Panel {
  state::Access& access;
  const state::Settings& relay;
  state::ModelCatalogCache& models;
  pi::RpcManager& rpc;
  const ::relay::boat::BoatService& boat;
  ::relay::browser::BrowserService& browser;
  const relay::connections::Settings& settings;
  relay::connections::LatestVersionCache& latest;
};

boost::asio::awaitable<base::http::Response> list(Panel panel, base::http::Request& request);
boost::asio::awaitable<base::http::Response> pi(Panel panel, base::http::Request& request);
// The command comes only from the command table, looked up by the body's "connection" and "action".
boost::asio::awaitable<base::http::Response> action(state::Access& access, const relay::connections::Settings& settings,
                                                    base::http::Request& request);

}  // namespace relay::routes::connections
