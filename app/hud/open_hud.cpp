/*
 * Looks up the chat's machine in the group that the backend reports, asks that machine's relay for
 * a ticket, and opens a panel on an address that carries the ticket. The steps run in this order
 * in one coroutine because each needs the result of the one before, and the first failure ends it
 * with a message as the unexpected value. The url in the page's request is not read: the address
 * is built from the machine's own url.
 */
#include "app/hud/open_hud.hpp"

#include <algorithm>

#include "app/desktop/backend.hpp"
#include "app/hud/encode.hpp"
#include "base/http/reason_phrase.hpp"
#include "core/group/read.hpp"
#include "relay/peer/client.hpp"

namespace app::hud {
namespace {

namespace asio = boost::asio;

std::string refusal(std::uint16_t status) {
  return "relay refused HUD ticket (" + base::http::status_text(status) + ")";
}

// The ticket from the relay's answer.
std::expected<std::string, std::string> ticket_of(const base::http::ClientResponse& answer) {
  // Any 2xx status goes on to the body; 199 or 300 is refused here, before the body is parsed.
  if (answer.status < 200 || answer.status > 299) return std::unexpected(refusal(answer.status));
  auto body = core::read::from_text<nlohmann::json>(answer.body);
  if (!body) return std::unexpected("error decoding response body: " + body.error().message);
  // Only an object is searched by key. An array or a plain value gets end(), and one message
  // covers it, a missing ticket and a ticket that is not a string, such as {"ticket": 5}.
  const auto ticket = body->is_object() ? body->find("ticket") : body->end();
  if (!body->is_object() || ticket == body->end() || !ticket->is_string()) {
    return std::unexpected(std::string("relay returned no HUD ticket"));
  }
  return ticket->get<std::string>();
}

// The paths appended later start with "/", so a url ending in "//" must lose both to avoid a
// doubled slash.
std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::string panel_address(std::string_view base, std::string_view session_id, std::string_view machine_id,
                          std::string_view ticket) {
  // `base` goes in as it is, so the caller strips its trailing slashes first. The values are
  // encoded: a session id "a b" becomes "a%20b" and cannot end its parameter early.
  return std::string(base) + "/?hud=1&session=" + encode(session_id) + "&machine=" + encode(machine_id) +
         "&hudKey=" + encode(mac::hud::panel_key(machine_id, session_id)) + "&ticket=" + encode(ticket);
}

// The parameters are taken by value so that the coroutine's frame owns them while it waits for the
// group and for the ticket.
asio::awaitable<std::expected<mac::hud::HudWindow, std::string>> open_hud(std::shared_ptr<desktop::Backend> backend,
                                                                          std::shared_ptr<mac::hud::HudPanels> panels,
                                                                          HudOpenRequestRecord request) {
  auto group = co_await backend->call<core::group::MachineGroup>("GET", "group");
  if (!group) co_return std::unexpected(std::move(group.error()));
  // An iterator into `group`, which must therefore stay alive and unchanged until the last use of
  // `machine`.
  const auto machine = std::ranges::find(group->machines, request.machineId, &core::group::MachineConnection::id);
  if (machine == group->machines.end()) co_return std::unexpected("machine " + request.machineId + " is not in this group");
  const std::string base = without_trailing_slashes(machine->url);

  const relay::peer::PeerClient client;
  base::http::ClientRequest ask;
  ask.url = base + "/api/ws-ticket?route=hud";
  ask.headers.push_back({.name = "Authorization", .value = "Bearer " + machine->token});
  auto answer = co_await client.post(std::move(ask), std::string());
  if (!answer) co_return std::unexpected(std::move(answer.error().message));
  auto ticket = ticket_of(*answer);
  if (!ticket) co_return std::unexpected(std::move(ticket.error()));

  auto opened = panels->open({.session_id = request.sessionId,
                              .machine_id = request.machineId,
                              .title = request.title,
                              .url = panel_address(base, request.sessionId, request.machineId, *ticket)});
  if (!opened) co_return std::unexpected(opened.error().message());
  co_return std::move(*opened);
}

}  // namespace app::hud
