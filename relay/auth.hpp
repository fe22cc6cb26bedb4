#pragma once
// One-time tickets and device cookies, kept in memory only: a restart forgets every one, and a change
// of the relay token clears them all.
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/sync/poisonable_mutex.hpp"

namespace relay::auth {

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
  TicketStore() = default;
  TicketStore(const TicketStore&) = delete;
  TicketStore& operator=(const TicketStore&) = delete;

  // Every ticket and every device cookie stops working.
  void clear();

 private:
  base::sync::PoisonableMutex tickets_lock_{"tickets"};
  std::unordered_map<std::string, TicketEntry> tickets_;  // under tickets_lock_
  base::sync::PoisonableMutex cookies_lock_{"cookies"};
  std::unordered_map<std::string, CookieEntry> cookies_;  // under cookies_lock_
};

}  // namespace relay::auth
