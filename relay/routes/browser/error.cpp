/*
 * Turns a browser failure into an error answer, its kind choosing the status and its message
 * passing through unchanged.
 */
#include "relay/routes/browser/error.hpp"

#include <cstdint>
#include <utility>

#include "relay/browser/error.hpp"

namespace relay::routes::browser {

namespace {

using Kind = ::relay::browser::BrowserError::Kind;

std::uint16_t status_of(Kind kind) {
  switch (kind) {
    case Kind::no_history_entry: return 409;
    case Kind::failed: break;
  }
  // Also the answer for a kind the switch does not name.
  return 503;
}

}  // namespace

ApiError api_error(::relay::browser::BrowserError error) { return {status_of(error.kind), std::move(error.message)}; }

}  // namespace relay::routes::browser
