/*
 * Admits a request in steps, each returning the first error it meets. The JSON routes go from
 * session_caller through guard and json_call to vm_call, while the live desktop goes through
 * admitted and desktop_vm, where a ticket can stand in for the session. Both paths meet in
 * usable_vm, which checks the ID and then the caller's right to that VM.
 */
#include "relay/routes/boat/caller.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "relay/boat/service.hpp"
#include "relay/routes/boat/arguments.hpp"
#include "relay/routes/boat/error.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/state/access.hpp"

namespace relay::routes::boat {

namespace {

std::expected<Caller, ApiError> session_caller(state::Access& access, const base::http::Request& request) {
  // A failed capability check is not an error here, it only means the caller is no agent. Whether
  // the request is let in at all, and for which chat, is decided by require_session_auth next.
  const bool agent = require_capability(*access.capabilities, request.headers, std::nullopt).has_value();
  auto chat = require_session_auth(access, request.query(), request.headers);
  if (!chat) return std::unexpected(std::move(chat).error());
  return Caller{.agent = agent, .chat = std::move(*chat)};
}

}  // namespace

std::expected<void, ApiError> Caller::may_use(::relay::boat::BoatService& boat, std::string_view sandbox_id) const {
  // A device passes without an ownership lookup, which is also what lets a ticket's caller, with
  // its empty chat, through.
  if (!agent || boat.owned_by(sandbox_id, chat)) return {};
  return std::unexpected(ApiError{403, std::string(kForeignVmText)});
}

std::expected<Caller, ApiError> guard(state::Access& access, const base::http::Request& request,
                                      base::http::Method route_method) {
  auto caller = session_caller(access, request);
  // An authentication error takes precedence: a caller who fails it gets that error even when the
  // method is wrong too.
  if (caller && request.method != route_method) return std::unexpected(ApiError::method_not_allowed());
  return caller;
}

std::expected<std::string, ApiError> usable_vm(const Caller& caller, ::relay::boat::BoatService& boat,
                                               std::string_view query, const nlohmann::json& body) {
  auto id = sandbox_arg(query, body);
  if (!id) return id;
  // Ownership is asked only about a well-formed ID, so a malformed one is a bad request and not a
  // 403.
  if (auto allowed = caller.may_use(boat, *id); !allowed) return std::unexpected(std::move(allowed).error());
  return id;
}

std::expected<JsonCall, ApiError> json_call(state::Access& access, const base::http::Request& request,
                                            base::http::Method route_method) {
  auto caller = guard(access, request, route_method);
  if (!caller) return std::unexpected(std::move(caller).error());
  auto body = body_json(request.body);
  if (!body) return std::unexpected(std::move(body).error());
  return JsonCall{.caller = std::move(*caller), .body = std::move(*body)};
}

std::expected<VmCall, ApiError> vm_call(state::Access& access, ::relay::boat::BoatService& boat,
                                        const base::http::Request& request, base::http::Method route_method) {
  auto call = json_call(access, request, route_method);
  if (!call) return std::unexpected(std::move(call).error());
  auto id = usable_vm(call->caller, boat, request.query(), call->body);
  if (!id) return std::unexpected(std::move(id).error());
  // The caller and body are moved out only now, since usable_vm reads both by reference. The ID is
  // a string of its own and does not depend on the body.
  return VmCall{.caller = std::move(call->caller), .body = std::move(call->body), .sandbox_id = std::move(*id)};
}

std::expected<Caller, ApiError> admitted(state::Access& access, const base::http::Request& request) {
  const std::string_view route = request.path().ends_with("/input") ? "boat_input" : "boat_stream";
  const auto ticket = query_value(request.query(), "ticket").value_or("");
  // A missing ticket is tried as empty text. The ticket is redeemed before the VM's ID is looked
  // at, so a request with a bad ID has already used it. When redeeming fails, session_caller
  // decides, without guard's method check.
  if (access.tickets.redeem_for_owner(ticket, route, std::chrono::system_clock::now())) return Caller{};
  return session_caller(access, request);
}

boost::asio::awaitable<std::expected<::relay::boat::ReadyVm, ApiError>> desktop_vm(state::Access& access,
                                                                                ::relay::boat::BoatService& boat,
                                                                                const base::http::Request& request) {
  auto caller = admitted(access, request);
  if (!caller) co_return std::unexpected(std::move(caller).error());
  // With an empty object for the body, sandbox_arg can take the ID only from the query.
  auto id = usable_vm(*caller, boat, request.query(), nlohmann::json::object());
  if (!id) co_return std::unexpected(std::move(id).error());
  auto ready = co_await boat.ensure(*id, false);
  // Naming the desktop here is what turns a not_ready failure from 503 into 409.
  if (!ready) co_return std::unexpected(api_error(std::move(ready).error(), Answering::desktop));
  co_return std::move(*ready);
}

}  // namespace relay::routes::boat
