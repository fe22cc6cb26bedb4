#include "relay/auth/tickets.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/crypto/random.hpp"
#include "base/time/rfc3339.hpp"

namespace relay::auth {

namespace {

using Clock = std::chrono::system_clock;

template <class Map>
void purge_expired(Map& table, Clock::time_point now) {
  std::erase_if(table, [now](const auto& entry) { return entry.second.expiry <= now; });
}

}  // namespace

std::expected<IssuedTicket, std::string> TicketStore::issue_for_owner(const std::string& route,
                                                                      const std::string& owner, Clock::time_point now) {
  auto ticket = base::crypto::random_hex(16);
  if (!ticket) return std::unexpected("create ticket: " + ticket.error().message());
  const auto expiry = now + kTicketLifetime;
  const auto tickets = tickets_.lock();
  purge_expired(*tickets, now);
  tickets->insert_or_assign(*ticket, TicketEntry{route, owner, expiry});
  return IssuedTicket{std::move(*ticket), base::time::format_rfc3339_nanos(expiry), route};
}

std::optional<std::string> TicketStore::redeem_for_owner(std::string_view ticket, std::string_view route,
                                                         Clock::time_point now) {
  if (ticket.empty()) return std::nullopt;
  const auto tickets = tickets_.lock();
  purge_expired(*tickets, now);
  const auto found = tickets->find(std::string(ticket));
  if (found == tickets->end() || found->second.route != route) return std::nullopt;
  auto owner = std::move(found->second.owner);
  tickets->erase(found);
  return owner;
}

std::expected<std::string, std::string> TicketStore::issue_cookie_for(const std::string& owner, Clock::time_point now) {
  auto value = base::crypto::random_hex(32);
  if (!value) return std::unexpected("create session cookie: " + value.error().message());
  const auto cookies = cookies_.lock();
  purge_expired(*cookies, now);
  make_room_for(*cookies, owner);
  cookies->insert_or_assign(*value, CookieEntry{owner, now + kCookieLifetime});
  return std::move(*value);
}

std::optional<TicketStore::CookieHolder> TicketStore::cookie_owner(
    std::string_view value, Clock::time_point now, const std::function<bool(const std::string&)>& active) {
  const auto cookies = cookies_.lock();
  purge_expired(*cookies, now);
  const auto found = cookies->find(std::string(value));
  if (found == cookies->end()) return std::nullopt;
  const auto& owner = found->second.owner;
  if (owner && !active(*owner)) return std::nullopt;
  return CookieHolder{owner};
}

void TicketStore::make_room_for(Cookies& cookies, const std::string& owner) const {
  std::vector<Cookies::iterator> held;
  for (auto entry = cookies.begin(); entry != cookies.end(); ++entry) {
    if (entry->second.owner == owner) held.push_back(entry);
  }
  const std::size_t bound = std::max<std::size_t>(cookie_limits_.per_owner, 1);
  if (held.size() < bound) return;
  std::ranges::sort(held, {}, [](const auto& entry) { return entry->second.expiry; });
  for (std::size_t index = 0; index <= held.size() - bound; ++index) cookies.erase(held[index]);
}

void TicketStore::clear() {
  tickets_.lock()->clear();
  cookies_.lock()->clear();
}

}  // namespace relay::auth
