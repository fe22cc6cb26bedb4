#pragma once
// Who calls a sandbox-VM route: an agent with its chat's capability, or a device acting for the chat
// named in x-pelorin-session. An agent reaches only the VMs its chat owns or is bound to; a device
// reaches every VM.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// The VM that the body's "sandboxId" or else the query's "id" names, once the caller may use it.
std::expected<std::string, ApiError> usable_vm(const Caller& caller, ::relay::boat::BoatService& boat,
                                               std::string_view query, const nlohmann::json& body);

// A JSON route's request as `guard` let it in, with its body as an object.
struct JsonCall {
  Caller caller;
  nlohmann::json body;
};
std::expected<JsonCall, ApiError> json_call(state::Access& access, const base::http::Request& request,
                                            base::http::Method route_method);

// A JSON route on one VM: as json_call, then the VM the body or the query names (usable_vm).
struct VmCall {
  Caller caller;
  nlohmann::json body;
  std::string sandbox_id;
};
std::expected<VmCall, ApiError> vm_call(state::Access& access, ::relay::boat::BoatService& boat,
                                        const base::http::Request& request, base::http::Method route_method);

// The desktop stream's and input socket's admission: a one-time ticket of the route ("boat_input" on
// a path ending in "/input", else "boat_stream") admits a device for no chat; without one, as `guard`.
std::expected<Caller, ApiError> admitted(state::Access& access, const base::http::Request& request);

// The VM of a desktop stream or input socket (the query's "id"), admitted and made ready without
// resuming it: 409 with ensure's text when it is not up.
boost::asio::awaitable<std::expected<::relay::boat::ReadyVm, ApiError>> desktop_vm(state::Access& access,
                                                                                ::relay::boat::BoatService& boat,
                                                                                const base::http::Request& request);

}  // namespace relay::routes::boat
