#pragma once
// One-time tickets and device cookies, kept in memory only: a restart forgets every one, and a change
// of the relay token clears them all.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/sync/poisonable_mutex.hpp"

namespace relay::auth {

inline constexpr std::chrono::seconds kTicketLifetime{30};
inline constexpr std::chrono::seconds kCookieLifetime{2'592'000};

// How many live cookies one owner keeps. A HUD page exchanges a ticket for a cookie once per page load
// and keeps it for its browser session, so even a person who opens a panel every few minutes of every
// working day holds a few hundred within the 30 days; a device that mints them in a loop only pushes out
// its own oldest ones, and the table stays bounded by the paired devices.
struct CookieLimits {
  std::size_t per_owner = 1'000;
};

// 2026-01-02T03:04:05.5Z: the fraction only when it is not zero, without trailing zeros; the empty
// text for a year outside 0 to 9999.
std::string rfc3339_nanos(std::chrono::sys_seconds seconds, std::chrono::nanoseconds fraction);
std::string rfc3339_nanos(std::chrono::system_clock::time_point time);

struct IssuedTicket {
  std::string ticket;
  std::string expires_at;
  std::string route;
};

struct TicketEntry {
  std::string route;
  std::optional<std::string> owner;
  std::chrono::system_clock::time_point expiry;
};

struct CookieEntry {
  std::optional<std::string> owner;
  std::chrono::system_clock::time_point expiry;
};

class TicketStore {
 public:
  explicit TicketStore(CookieLimits limits = {}) : cookie_limits_(limits) {}
  TicketStore(const TicketStore&) = delete;
  TicketStore& operator=(const TicketStore&) = delete;

  // A ticket for one route, usable once within 30 s; the error is a text for a 500 answer.
  std::expected<IssuedTicket, std::string> issue_for_owner(const std::string& route, const std::string& owner,
                                                           std::chrono::system_clock::time_point now);
  // The owner of a live ticket of this route, which is used up; a ticket of another route stays.
  std::optional<std::string> redeem_for_owner(std::string_view ticket, std::string_view route,
                                              std::chrono::system_clock::time_point now);
  // A cookie value standing for the owner for 30 days. At the owner's bound, its oldest cookie stops
  // working to make room.
  std::expected<std::string, std::string> issue_cookie_for(const std::string& owner,
                                                           std::chrono::system_clock::time_point now);
  // What a live cookie stands for: none when the value is unknown or its owner is no longer `active`
  // (asked under the "cookies" lock, so the device store's lock nests inside it); else its owner, which
  // may be absent. The entry stays and its lifetime is not extended by use.
  struct CookieHolder {
    std::optional<std::string> owner;
  };
  std::optional<CookieHolder> cookie_owner(std::string_view value, std::chrono::system_clock::time_point now,
                                           const std::function<bool(const std::string&)>& active);

  // Every ticket and every device cookie stops working.
  void clear();

 private:
  // Removes the owner's oldest cookies, those that expire first, until one more fits its bound.
  void make_room_for(const std::string& owner);

  const CookieLimits cookie_limits_;
  base::sync::PoisonableMutex tickets_lock_{"tickets"};
  std::unordered_map<std::string, TicketEntry> tickets_;  // under tickets_lock_
  base::sync::PoisonableMutex cookies_lock_{"cookies"};
  std::unordered_map<std::string, CookieEntry> cookies_;  // under cookies_lock_
};

}  // namespace relay::auth
