/*
 * Answers with the connection cards and opens a card's command in a terminal. Each handler asks
 * refusal() first and stops on its error. The card handlers then gather their items and serialize
 * them; the action handler looks its command up from two names in the body and hands the opening
 * to a blocking job, so the request coroutine only waits.
 */
#include "relay/routes/connections/routes.hpp"

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "base/async/blocking.hpp"
#include "base/json/members.hpp"
#include "base/json/parse.hpp"
#include "relay/connections/browser_item.hpp"
#include "relay/connections/cards.hpp"
#include "relay/connections/commands.hpp"
#include "relay/connections/pi_item.hpp"
#include "relay/connections/script.hpp"
#include "relay/connections/settings.hpp"
#include "relay/error.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/connections/error.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/request_reading.hpp"

namespace relay::routes::connections {

namespace {

namespace panel_cards = relay::connections;
using base::http::Method;
using base::http::Response;
using panel_cards::ConnectionItem;

// Authentication first, so a caller without a key learns nothing of the methods.
std::optional<ApiError> refusal(state::Access& access, const base::http::Request& request, Method allowed) {
  if (!authenticated_device(access, request.query(), request.headers)) return ApiError::invalid_access_key();
  if (request.method != allowed) return ApiError::method_not_allowed();
  return std::nullopt;
}

boost::asio::awaitable<ConnectionItem> pi_card(Panel panel) {
  co_return co_await panel_cards::pi_item(panel.relay, panel.models, panel.rpc, panel.latest, panel.settings);
}

// A member's text, the empty text for anything else.
std::string text_or_empty(const nlohmann::json& body, const char* name) {
  const auto* text = base::json::text_member(body, name);
  return text ? *text : std::string();
}

}  // namespace

boost::asio::awaitable<Response> list(Panel panel, base::http::Request& request) {
  if (auto refused = refusal(panel.access, request, Method::get)) co_return std::move(*refused).into_response();
  using namespace boost::asio::experimental::awaitable_operators;
  // The three lookups run concurrently and all must finish. Their results come back as a tuple in
  // operand order, so the names on the left must keep the order of the calls. An exception from
  // one cancels the others and is rethrown here.
  auto [pi, boat, simulator] = co_await (pi_card(panel) && panel_cards::boat_item(panel.boat, panel.settings) &&
                                         panel_cards::simulator_item(panel.settings));
  auto browser = panel_cards::detect_browser(panel.browser);
  nlohmann::json cards = nlohmann::json::array();
  // Pointers avoid copying the cards, and their order here is the order in the answer.
  for (const auto* card : {&pi, &boat, &simulator, &browser}) cards.push_back(card->serialize());
  co_return json_response(200, nlohmann::json{{"connections", std::move(cards)}});
}

boost::asio::awaitable<Response> pi(Panel panel, base::http::Request& request) {
  if (auto refused = refusal(panel.access, request, Method::get)) co_return std::move(*refused).into_response();
  const auto card = co_await pi_card(panel);
  co_return json_response(200, nlohmann::json{{"connection", card.serialize()}});
}

boost::asio::awaitable<Response> action(state::Access& access, const panel_cards::Settings& settings,
                                        base::http::Request& request) {
  if (auto refused = refusal(access, request, Method::post)) co_return std::move(*refused).into_response();
  if (!json_content_type(request.headers)) co_return ApiError::bad_request("request body must be JSON").into_response();
  const auto body = base::json::parse(request.body).value_or(nullptr);
  const auto connection = text_or_empty(body, "connection");
  const auto action = text_or_empty(body, "action");
  // An unknown pair is refused before any job starts.
  auto command = panel_cards::action_command(connection, action);
  if (!command) co_return ApiError::bad_request("no such connection action").into_response();
  // settings is taken by reference and must outlive the job; the texts are copies, and command is
  // still needed afterwards for the answer.
  auto job = [&settings, connection, action, command = *command] {
    return panel_cards::open_in_terminal(settings, connection, action, command);
  };
  auto opened = co_await base::async::run_blocking(std::move(job));
  // Two layers of failure: the outer one means the blocking job itself did not complete, the inner
  // one that it ran and reported a connections error.
  if (!opened) co_return ApiError{503, opened.error().message}.into_response();
  if (!*opened) co_return api_error(std::move(*opened).error()).into_response();
  co_return json_response(200, nlohmann::json{{"command", std::move(*command)}});
}

}  // namespace relay::routes::connections
