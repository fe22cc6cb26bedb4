#include "relay/routes/connections/error.hpp"

#include <cstdint>
#include <utility>

#include "relay/connections/error.hpp"

namespace relay::routes::connections {

namespace {

using Kind = relay::connections::ConnectionsError::Kind;

// Every kind leaves the command unopened and nothing else changed; a kind added later must choose.
std::uint16_t status_of(Kind kind) {
  switch (kind) {
    case Kind::script:
    case Kind::terminal: return 503;
  }
  return 503;
}

}  // namespace

ApiError api_error(relay::connections::ConnectionsError error) {
  return {status_of(error.kind), std::move(error.message)};
}

}  // namespace relay::routes::connections
