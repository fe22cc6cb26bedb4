/*
 * Empties the ticket and cookie maps, each under its own lock.
 */
#include "relay/auth.hpp"

#include "base/sync/fatal_lock.hpp"

namespace relay::auth {

void TicketStore::clear() {
  {
    // This scope releases the ticket lock before the cookie lock is taken, so the two are never
    // held together here.
    const auto held = base::sync::lock_or_abort(tickets_lock_);
    tickets_.clear();
  }
  const auto held = base::sync::lock_or_abort(cookies_lock_);
  cookies_.clear();
}

}  // namespace relay::auth
