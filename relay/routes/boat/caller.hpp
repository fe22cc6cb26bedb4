#pragma once
// Who calls a sandbox-VM route: an agent with its chat's capability, or a device acting for the chat
// named in x-pelorin-session. An agent reaches only the VMs its chat owns or is bound to; a device
// reaches every VM.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "base/http/method.hpp"
#include "base/http/request.hpp"
#include "relay/error.hpp"

namespace relay::state {
class Access;
}
namespace relay::boat {
class BoatService;
struct ReadyVm;
}

namespace relay::routes::boat {

inline constexpr std::string_view kForeignVmText = "that Boat VM belongs to another chat";

struct Caller {
  bool agent = false;  // a chat capability; false for a device (or the relay's own key)
  std::string chat;    // empty for a device admitted by a ticket

  // 403 for an agent on a VM its chat neither owns nor is bound to.
  std::expected<void, ApiError> may_use(::relay::boat::BoatService& boat, std::string_view sandbox_id) const;
};

// The JSON routes' guard: a capability or a device with its chat; then, only once the caller is
// known, the route's one method (a HEAD that reached a GET route is refused here).
std::expected<Caller, ApiError> guard(state::Access& access, const base::http::Request& request,
                                      base::http::Method route_method);

// The desktop stream's and input socket's admission: a one-time ticket of the route ("boat_input" on
// a path ending in "/input", else "boat_stream") admits a device for no chat; without one, as `guard`.
std::expected<Caller, ApiError> admitted(state::Access& access, const base::http::Request& request);

// The VM of a desktop stream or input socket (the query's "id"), admitted and made ready without
// resuming it: 409 with ensure's text when it is not up.
boost::asio::awaitable<std::expected<::relay::boat::ReadyVm, ApiError>> desktop_vm(state::Access& access,
                                                                                ::relay::boat::BoatService& boat,
                                                                                const base::http::Request& request);

}  // namespace relay::routes::boat
