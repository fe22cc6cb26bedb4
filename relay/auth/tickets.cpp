/*
 * Issues and checks two kinds of secret held in memory: tickets tied to a route that work once,
 * and longer-lived cookies tied to an owner. Each kind has its own table and its own lock, and no
 * method holds both locks at once. The caller passes in the current time, and expired entries are
 * dropped when a ticket or cookie is next issued or looked up, so a lookup after the purge finds
 * live entries only. The RFC 3339 helpers turn a ticket's expiry into the text handed out with it.
 */
#include "relay/auth/tickets.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/crypto/random.hpp"
#include "base/sync/fatal_lock.hpp"

namespace relay::auth {

namespace {

using Clock = std::chrono::system_clock;

template <class Map>
void purge_expired(Map& table, Clock::time_point now) {
  // An entry whose expiry equals now already counts as expired. The caller must hold the lock of
  // the table it passes.
  std::erase_if(table, [now](const auto& entry) { return entry.second.expiry <= now; });
}

std::string digits_without_trailing_zeros(std::chrono::nanoseconds fraction) {
  char text[16];
  // Padding to nine digits keeps the place value: 5,000,000 ns becomes "005000000" and then "005",
  // where unpadded digits would read as half a second.
  std::snprintf(text, sizeof text, "%09lld", static_cast<long long>(fraction.count()));
  std::string digits(text);
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

}  // namespace

// The fraction must lie from zero up to, but not including, one second, since it is printed as at
// most nine digits.
std::string rfc3339_nanos(std::chrono::sys_seconds seconds, std::chrono::nanoseconds fraction) {
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{day};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return "";
  const std::chrono::hh_mm_ss time{seconds - day};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", year, static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  std::string text(buffer);
  if (fraction.count() != 0) text += "." + digits_without_trailing_zeros(fraction);
  return text + "Z";
}

std::string rfc3339_nanos(Clock::time_point time) {
  // Rounding down rather than toward zero keeps the fraction from going negative before 1970: half
  // a second before the epoch becomes second -1 plus 500,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  return rfc3339_nanos(seconds, std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds));
}

std::expected<IssuedTicket, std::string> TicketStore::issue_for_owner(const std::string& route,
                                                                      const std::string& owner, Clock::time_point now) {
  auto ticket = base::crypto::random_hex(16);
  if (!ticket) return std::unexpected("create ticket: " + ticket.error().message());
  const auto expiry = now + kTicketLifetime;
  const auto held = base::sync::lock_or_abort(tickets_lock_);
  purge_expired(tickets_, now);
  tickets_.insert_or_assign(*ticket, TicketEntry{route, owner, expiry});
  return IssuedTicket{std::move(*ticket), rfc3339_nanos(expiry), route};
}

std::optional<std::string> TicketStore::redeem_for_owner(std::string_view ticket, std::string_view route,
                                                         Clock::time_point now) {
  if (ticket.empty()) return std::nullopt;
  const auto held = base::sync::lock_or_abort(tickets_lock_);
  purge_expired(tickets_, now);
  const auto found = tickets_.find(std::string(ticket));
  // A wrong route returns before the erase, so the ticket can still be redeemed for its own route.
  if (found == tickets_.end() || found->second.route != route) return std::nullopt;
  auto owner = std::move(found->second.owner);
  tickets_.erase(found);
  return owner;
}

std::expected<std::string, std::string> TicketStore::issue_cookie_for(const std::string& owner, Clock::time_point now) {
  auto value = base::crypto::random_hex(32);
  if (!value) return std::unexpected("create session cookie: " + value.error().message());
  const auto held = base::sync::lock_or_abort(cookies_lock_);
  purge_expired(cookies_, now);
  // Runs after the purge, so expired cookies do not count against the owner, and before the
  // insert, so the new cookie cannot be picked for removal.
  make_room_for(owner);
  cookies_.insert_or_assign(*value, CookieEntry{owner, now + kCookieLifetime});
  return std::move(*value);
}

std::optional<TicketStore::CookieHolder> TicketStore::cookie_owner(
    std::string_view value, Clock::time_point now, const std::function<bool(const std::string&)>& active) {
  const auto held = base::sync::lock_or_abort(cookies_lock_);
  purge_expired(cookies_, now);
  const auto found = cookies_.find(std::string(value));
  if (found == cookies_.end()) return std::nullopt;
  // This refers into the table, so the lock must stay held until the owner is copied into the
  // result.
  const auto& owner = found->second.owner;
  // A cookie without an owner skips the question and is accepted until it expires.
  if (owner && !active(*owner)) return std::nullopt;
  return CookieHolder{owner};
}

// The caller must hold cookies_lock_. Erasing from an unordered_map invalidates only the erased
// iterator, so the others collected here stay usable.
void TicketStore::make_room_for(const std::string& owner) {
  std::vector<decltype(cookies_)::iterator> held;
  for (auto entry = cookies_.begin(); entry != cookies_.end(); ++entry) {
    if (entry->second.owner == owner) held.push_back(entry);
  }
  // A limit of zero is treated as one; otherwise the loop below would run one past the end of the
  // list.
  const std::size_t bound = std::max<std::size_t>(cookie_limits_.per_owner, 1);
  if (held.size() < bound) return;
  std::ranges::sort(held, {}, [](const auto& entry) { return entry->second.expiry; });
  // With 5 held and a bound of 3, indexes 0 to 2 go, leaving 2 so that the new cookie makes 3.
  for (std::size_t index = 0; index <= held.size() - bound; ++index) cookies_.erase(held[index]);
}

void TicketStore::clear() {
  {
    const auto held = base::sync::lock_or_abort(tickets_lock_);
    tickets_.clear();
  }
  const auto held = base::sync::lock_or_abort(cookies_lock_);
  cookies_.clear();
}

}  // namespace relay::auth
