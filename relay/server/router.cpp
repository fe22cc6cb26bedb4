#include "relay/server/router.hpp"

#include <utility>

#include "base/try.hpp"
#include "relay/code/relay_parts.hpp"
#include "relay/code/routes.hpp"
#include "relay/routes/boat/routes.hpp"
#include "relay/routes/bootstrap/routes.hpp"
#include "relay/routes/browser/devtools.hpp"
#include "relay/routes/browser/routes.hpp"
#include "relay/routes/connections/routes.hpp"
#include "relay/routes/devices/routes.hpp"
#include "relay/routes/documents/routes.hpp"
#include "relay/routes/front_end/routes.hpp"
#include "relay/routes/gmail/routes.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/group/routes.hpp"
#include "relay/routes/models/routes.hpp"
#include "relay/routes/origin_guard.hpp"
#include "relay/routes/remote_access/routes.hpp"
#include "relay/routes/sessions/routes.hpp"
#include "relay/routes/sign_in/routes.hpp"
#include "relay/routes/simulator/device.hpp"
#include "relay/routes/simulator/routes.hpp"
#include "relay/routes/simulator/routes.hpp"
#include "relay/routes/simulator/routes.hpp"
#include "relay/routes/voice/routes.hpp"
#include "relay/routes/windows/routes.hpp"
#include "relay/server/admission_guard.hpp"
#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/state/session_list.hpp"
#include "relay/state/settings.hpp"
#include "relay/ws/handler.hpp"

namespace relay::server {

namespace {

using base::http::Method;
using base::http::Request;
using base::http::Response;
using SharedState = std::shared_ptr<state::RelayState>;
using StateRoute = boost::asio::awaitable<Response> (*)(state::RelayState&, Request&);
using AccessRoute = boost::asio::awaitable<Response> (*)(state::Access&, Request&);

boost::asio::awaitable<Response> run(SharedState state, StateRoute route, Request& request) {
  co_return co_await route(*state, request);
}

// Each request holds its own reference to the state until its answer is written; `route` hands the
// route the parts it uses.
base::http::Handler with_state(const SharedState& state, StateRoute route) {
  return [state, route](Request& request) { return run(state, route, request); };
}

boost::asio::awaitable<Response> run_with_access(SharedState state, AccessRoute route, Request& request) {
  co_return co_await route(*state->access, request);
}

// A route that uses only the access part.
base::http::Handler with_access(const SharedState& state, AccessRoute route) {
  return [state, route](Request& request) { return run_with_access(state, route, request); };
}

std::uint16_t relay_port(const state::RelayState& relay) { return relay.access->port(relay.settings->config.port); }

// The health check, which asks for no credential.
std::expected<void, std::string> add_health(base::http::Router& table) {
  return table.add(Method::get, "/health",
                   [](Request&) -> boost::asio::awaitable<Response> { co_return routes::bootstrap::health(); });
}

// The machine group's join (its pairing code is its credential) and its peers.
std::expected<void, std::string> add_group(base::http::Router& table, const SharedState& state) {
  TRY(table.add(Method::post, "/api/group/join", with_access(state, routes::group::join)));
  TRY(table.add(Method::delete_, "/api/group/peers/{id}", with_access(state, routes::group::remove_peer)));
  TRY(table.add(Method::post, "/api/group/peers/{id}/key", with_access(state, routes::group::update_peer_key)));
  TRY(table.add(Method::post, "/api/group/peers/{id}/name", with_access(state, routes::group::update_peer_name)));
  return {};
}

// The devices that may call the relay.
std::expected<void, std::string> add_devices(base::http::Router& table, const SharedState& state) {
  TRY(table.add(Method::get, "/api/devices", with_access(state, routes::devices::list)));
  TRY(table.add(Method::delete_, "/api/devices/{id}", with_access(state, routes::devices::revoke)));
  return {};
}

// What a page of the front end or a paired device asks before it uses the data routes.
std::expected<void, std::string> add_front_door(base::http::Router& table, const SharedState& state) {
  TRY(table.add(Method::get, "/api/bootstrap", with_state(state, [](state::RelayState& relay, Request& request) {
                  return routes::bootstrap::record(*relay.access, *relay.settings, request);
                })));
  TRY(table.add(Method::get | Method::post, "/api/settings/remote-access",
                with_state(state, [](state::RelayState& relay, Request& request) {
                  return routes::remote_access::setting(*relay.access, *relay.settings, request);
                })));
  TRY(table.add(Method::post, "/api/ws-ticket", with_access(state, routes::sign_in::ws_ticket)));
  TRY(table.add(Method::post, "/api/auth/exchange", with_access(state, routes::sign_in::auth_exchange)));
  TRY(table.add(Method::post, "/api/auth/ticket", with_access(state, routes::sign_in::auth_exchange)));
  return {};
}

// The chats' sessions, documents and models.
std::expected<void, std::string> add_data_routes(base::http::Router& table, const SharedState& state) {
  const auto sessions = [](state::RelayState& relay, Request& request) {
    return routes::sessions::list(*relay.access, *relay.sessions.list, request);
  };
  const auto transcript = [](state::RelayState& relay, Request& request) {
    return routes::sessions::transcript(*relay.access, *relay.sessions.transcripts, request);
  };
  const auto documents = [](state::RelayState& relay, Request& request) {
    return routes::documents::handle(*relay.access, *relay.sessions.list, relay.features.documents, *relay.sessions.rpc,
                                     *relay.hub, request);
  };
  const auto models = [](state::RelayState& relay, Request& request) {
    return routes::models::list(*relay.access, *relay.sessions.models, *relay.sessions.rpc, request);
  };
  TRY(table.add(Method::get, "/api/sessions", with_state(state, sessions)));
  TRY(table.add(Method::get, "/api/sessions/", with_state(state, transcript)));
  TRY(table.add(Method::get, "/api/sessions/{*rest}", with_state(state, transcript)));
  TRY(table.add(Method::post, "/api/documents", with_state(state, documents)));
  TRY(table.add(Method::get, "/api/models", with_state(state, models)));
  return {};
}

// One handler for a chat's window references, whatever the action and the method.
std::expected<void, std::string> add_window_references(base::http::Router& table, const SharedState& state) {
  const auto methods = Method::get | Method::post | Method::delete_;
  const auto reference = [](state::RelayState& relay, Request& request) {
    return routes::windows::reference(*relay.access, relay.features.windows.get(), request);
  };
  TRY(table.add(methods, "/api/window-references/", with_state(state, reference)));
  TRY(table.add(methods, "/api/window-references/{*rest}", with_state(state, reference)));
  return {};
}

// What the connections panel's cards read.
routes::connections::Panel connections_panel(state::RelayState& relay) {
  return {*relay.access,         *relay.settings,         *relay.sessions.models,        *relay.sessions.rpc,
          *relay.features.boat,  *relay.features.browser, *relay.features.connections, *relay.features.pi_latest};
}

// The connections panel's cards, and a card's command opened in a terminal.
std::expected<void, std::string> add_connections(base::http::Router& table, const SharedState& state) {
  const auto list = [](state::RelayState& relay, Request& request) {
    return routes::connections::list(connections_panel(relay), request);
  };
  const auto pi = [](state::RelayState& relay, Request& request) {
    return routes::connections::pi(connections_panel(relay), request);
  };
  const auto action = [](state::RelayState& relay, Request& request) {
    return routes::connections::action(*relay.access, *relay.features.connections, request);
  };
  TRY(table.add(Method::get, "/api/connections", with_state(state, list)));
  TRY(table.add(Method::get, "/api/connections/pi", with_state(state, pi)));
  TRY(table.add(Method::post, "/api/connections/action", with_state(state, action)));
  return {};
}

// A voice route takes the access checks and the voice service.
template <auto Route>
boost::asio::awaitable<Response> voice_route(state::RelayState& relay, Request& request) {
  return Route(*relay.access, *relay.features.voice, request);
}

// The transcription route reads its own body, so it is served with the body reader.
boost::asio::awaitable<Response> transcribe(SharedState state, Request& request, base::http::BodyReader& body) {
  co_return co_await routes::voice::transcribe(*state->access, *state->features.voice, request, body);
}

// The voice settings, the voice list, speech and transcription.
std::expected<void, std::string> add_voice(base::http::Router& table, const SharedState& state) {
  const auto settings = [](state::RelayState& relay, Request& request) {
    return request.method == Method::post ? routes::voice::save_settings(*relay.access, *relay.features.voice, request)
                                          : routes::voice::get_settings(*relay.access, *relay.features.voice, request);
  };
  TRY(table.add(Method::get | Method::post, "/api/settings/voice", with_state(state, settings)));
  TRY(table.add(Method::get, "/api/voice", with_state(state, voice_route<routes::voice::voices>)));
  TRY(table.add(Method::post, "/api/voice/speak", with_state(state, voice_route<routes::voice::speak>)));
  TRY(table.add_reading_body(Method::post, "/api/voice/transcribe",
                             [state](Request& request, base::http::BodyReader& body) {
                               return transcribe(state, request, body);
                             }));
  return {};
}

// A sandbox-VM route takes the access checks and the sandbox-VM service.
template <auto Route>
boost::asio::awaitable<Response> boat_route(state::RelayState& relay, Request& request) {
  return Route(*relay.access, *relay.features.boat, request);
}

// The desktop's routes hold the service for as long as a stream or an input socket is open.
template <auto Route>
boost::asio::awaitable<Response> boat_desktop_route(state::RelayState& relay, Request& request) {
  return Route(*relay.access, relay.features.boat, request);
}

// The sandbox VMs.
std::expected<void, std::string> add_boat(base::http::Router& table, const SharedState& state) {
  TRY(table.add(Method::get, "/api/boat", with_state(state, boat_route<routes::boat::list>)));
  TRY(table.add(Method::post, "/api/boat/ensure", with_state(state, boat_route<routes::boat::ensure>)));
  TRY(table.add(Method::post, "/api/boat/attach", with_state(state, boat_route<routes::boat::attach>)));
  TRY(table.add(Method::post, "/api/boat/detach", with_state(state, boat_route<routes::boat::detach>)));
  TRY(table.add(Method::post, "/api/boat/create", with_state(state, boat_route<routes::boat::create>)));
  TRY(table.add(Method::post, "/api/boat/action", with_state(state, boat_route<routes::boat::action>)));
  TRY(table.add(Method::post, "/api/boat/desktop", with_state(state, boat_route<routes::boat::desktop>)));
  TRY(table.add(Method::get, "/api/boat/stream", with_state(state, boat_desktop_route<routes::boat::stream>)));
  TRY(table.add_websocket("/api/boat/input", with_state(state, boat_desktop_route<routes::boat::input>)));
  return {};
}

// A browser route takes the access checks, the chats, their documents and the browser service.
template <auto Route>
boost::asio::awaitable<Response> browser_route(state::RelayState& relay, Request& request) {
  return Route(routes::browser::Parts{*relay.access, *relay.sessions.list, *relay.features.documents,
                                      relay.features.browser},
               request);
}

// The browser panel's and the agents' routes. Every method reaches the JSON routes, since the caller
// check answers before the method check.
std::expected<void, std::string> add_browser(base::http::Router& table, const SharedState& state) {
  const auto any = base::http::MethodSet::any();
  TRY(table.add(any, "/api/browser", with_state(state, browser_route<routes::browser::status>)));
  TRY(table.add(any, "/api/browser/action", with_state(state, browser_route<routes::browser::action>)));
  TRY(table.add_websocket("/api/browser/stream", with_state(state, browser_route<routes::browser::stream>)));
  TRY(table.add_websocket(routes::browser::kDevtoolsPath, with_state(state, browser_route<routes::browser::devtools>)));
  return {};
}

// The Gmail connector's client setting, its OAuth front and its MCP endpoint. The
// front and the endpoint publish the relay's loopback address on the port its listener is bound to.
std::expected<void, std::string> add_gmail(base::http::Router& table, const SharedState& state) {
  const auto client = [](state::RelayState& relay, Request& request) {
    const bool device = routes::authenticated_device(*relay.access, request.query(), request.headers).has_value();
    return routes::gmail::client(*relay.features.gmail, device, request);
  };
  const auto protected_resource = [](state::RelayState& relay, Request& request) -> boost::asio::awaitable<Response> {
    co_return routes::gmail::protected_resource(*relay.features.gmail, relay_port(relay), request);
  };
  const auto metadata = [](state::RelayState& relay, Request& request) -> boost::asio::awaitable<Response> {
    co_return routes::gmail::metadata(*relay.features.gmail, relay_port(relay), request);
  };
  const auto authorize = [](state::RelayState& relay, Request& request) -> boost::asio::awaitable<Response> {
    co_return routes::gmail::authorize(*relay.features.gmail, request);
  };
  const auto token = [](state::RelayState& relay, Request& request) {
    return routes::gmail::token(*relay.features.gmail, request);
  };
  const auto mcp = [](state::RelayState& relay, Request& request) {
    // The relay's own key, a paired device's key and a chat's capability are never a Google token.
    auto relay_credential = [access = relay.access](const std::string& token) {
      return access->credential_valid(token) || access->capabilities->session_of(token).has_value();
    };
    return routes::gmail::mcp(*relay.features.gmail, relay_port(relay), std::move(relay_credential), request);
  };
  TRY(table.add(Method::get | Method::put | Method::delete_, "/api/gmail/client", with_state(state, client)));
  TRY(table.add(Method::get, "/.well-known/oauth-protected-resource/gmail/mcp", with_state(state, protected_resource)));
  TRY(table.add(Method::get, "/gmail/oauth/metadata", with_state(state, metadata)));
  TRY(table.add(Method::get, "/gmail/oauth/authorize", with_state(state, authorize)));
  TRY(table.add(Method::post, "/gmail/oauth/token", with_state(state, token)));
  TRY(table.add(Method::post, "/gmail/mcp", with_state(state, mcp)));
  return {};
}

// The simulator panel's list and its live view. The live routes hold the service for as
// long as a stream or an input socket is open.
std::expected<void, std::string> add_simulator(base::http::Router& table, const SharedState& state) {
  const auto list = [](state::RelayState& relay, Request& request) {
    return routes::simulator::list(*relay.access, *relay.features.simulator, *relay.sessions.rpc, request);
  };
  const auto stream = [](state::RelayState& relay, Request& request) {
    return routes::simulator::stream(*relay.access, relay.features.simulator, request);
  };
  const auto input = [](state::RelayState& relay, Request& request) {
    return routes::simulator::input(*relay.access, relay.features.simulator, request);
  };
  TRY(table.add(Method::get, "/api/simulator", with_state(state, list)));
  TRY(table.add(Method::get, "/api/simulator/stream", with_state(state, stream)));
  TRY(table.add_websocket("/api/simulator/input", with_state(state, input)));
  return {};
}

// The simulator panel's actions and its device frame.
template <auto Route>
boost::asio::awaitable<Response> simulator_action(state::RelayState& relay, Request& request) {
  return Route(*relay.access, *relay.features.simulator, request);
}

std::expected<void, std::string> add_simulator_actions(base::http::Router& table, const SharedState& state) {
  TRY(table.add(Method::post, "/api/simulator/boot", with_state(state, simulator_action<routes::simulator::boot>)));
  TRY(table.add(Method::post, "/api/simulator/shutdown", with_state(state, simulator_action<routes::simulator::shutdown>)));
  TRY(table.add(Method::post, "/api/simulator/screenshot", with_state(state, simulator_action<routes::simulator::screenshot>)));
  TRY(table.add(Method::post, "/api/simulator/record", with_state(state, simulator_action<routes::simulator::record>)));
  TRY(table.add(Method::get, "/api/simulator/chrome", with_state(state, simulator_action<routes::simulator::chrome>)));
  return {};
}

}  // namespace

// Each group of routes is added by one function, named after what it serves.
std::expected<base::http::Router, std::string> router(std::shared_ptr<state::RelayState> state) {
  base::http::Router table;
  TRY(add_health(table));
  // The coding control API's router, merged (/v1/code/{*path}).
  TRY(table.merge(code::routes(code::relay_parts(*state))));
  TRY(add_group(table, state));
  TRY(add_front_door(table, state));
  TRY(add_devices(table, state));
  TRY(add_data_routes(table, state));
  TRY(add_window_references(table, state));
  TRY(add_simulator(table, state));
  TRY(add_simulator_actions(table, state));
  TRY(add_connections(table, state));
  TRY(add_voice(table, state));
  TRY(add_browser(table, state));
  TRY(add_boat(table, state));
  TRY(add_gmail(table, state));
  // The clients' socket.
  TRY(table.add_websocket("/ws", ws::route_handler(state)));
  table.set_fallback(with_state(state, [](state::RelayState& relay, Request& request) {
    return routes::front_end::fallback(relay.features.assets.get(), request);
  }));

  table.set_body_limit(kBodyLimit);
  // The last wrapper runs first: origin, CORS and CSRF; then admission; then the body limit and route.
  table.wrap(admission_guard(state->access->remote_access));
  table.wrap(routes::origin_guard);
  return table;
}

}  // namespace relay::server
