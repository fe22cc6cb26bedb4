// The routes of access, listing and chat binding: GET /api/boat, POST /api/boat/ensure, /attach and
// /detach.
#include <utility>

#include "base/text/utf8.hpp"
#include "relay/boat/service.hpp"
#include "relay/boat/summary.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/boat/arguments.hpp"
#include "relay/routes/boat/caller.hpp"
#include "relay/routes/boat/error.hpp"
#include "relay/routes/boat/routes.hpp"
#include "relay/routes/boat/stores.hpp"
#include "relay/routes/request_reading.hpp"

namespace relay::routes::boat {

namespace {

using base::http::Method;
using nlohmann::json;

// JSON strings must be UTF-8 but a path may hold other bytes. Those are replaced, so the text
// answered may then differ from the real file name.
std::string path_text(const std::filesystem::path& path) { return base::text::decode_utf8_lossy(path.string()); }

json ssh_json(const ::relay::boat::SshTarget& target, const std::string& user) {
  return {{"address", target.address},
          {"alias", target.alias},
          {"configPath", path_text(target.config_path)},
          {"knownHostsPath", path_text(target.known_hosts_path)},
          {"user", user}};
}

}  // namespace

// A device is shown every entry, while an agent is shown only those may_use lets through: with
// three VMs at the service and one owned by its chat, it gets one.
boost::asio::awaitable<Response> list(state::Access& access, Boat& boat, Request& request) {
  auto caller = guard(access, request, Method::get);
  if (!caller) co_return std::move(caller.error()).into_response();
  // Read before the service is called, so both the failure answer and the full one can carry it.
  const json binding = binding_json(boat.bindings().binding(caller->chat));
  auto answer = co_await boat.call_api("GET", "/sandboxes", std::nullopt, std::nullopt);
  // The machines member stays an array on failure, so a client can read the same members either
  // way and tell a failure by "error".
  if (!answer) co_return json_response(200, {{"binding", binding}, {"error", answer.error().message}, {"machines", json::array()}});

  json machines = json::array();
  // An answer whose "sandboxes" is missing or not an array gives an empty list, not an error.
  if (const auto sandboxes = answer->find("sandboxes"); sandboxes != answer->end() && sandboxes->is_array()) {
    for (const auto& entry : *sandboxes) {
      // An entry without a text id is shown to devices; no ownership or binding names the empty id.
      if (caller->agent && !caller->may_use(boat, text_member(entry, "id").value_or(""))) continue;
      machines.push_back(::relay::boat::summary(entry));
    }
  }
  co_return json_response(200, {{"binding", binding}, {"machines", std::move(machines)}});
}

boost::asio::awaitable<Response> ensure(state::Access& access, Boat& boat, Request& request) {
  auto caller = guard(access, request, Method::post);
  if (!caller) co_return std::move(caller.error()).into_response();
  const auto binding = boat.bindings().binding(caller->chat);
  // A chat without a binding is an ordinary case: it gets 200 with a null binding and neither
  // "sandbox" nor "ssh".
  if (!binding) co_return json_response(200, {{"binding", nullptr}});
  // Only the exact value 1 counts, and forget has finished before ensure starts on the same VM.
  if (query_value(request.query(), "refresh") == "1") co_await boat.forget(binding->sandbox_id);
  auto ready = co_await boat.ensure(binding->sandbox_id, true);
  if (!ready) co_return api_error(std::move(ready).error()).into_response();
  co_return json_response(200, {{"binding", binding_json(binding)},
                                {"sandbox", ::relay::boat::summary(ready->sandbox)},
                                {"ssh", ssh_json(ready->target, boat.settings().login_user)}});
}

// Every check on the request comes before the first call that touches the VM: vm_call settles the
// caller, the body, the ID and the right to use it, then the folder is read. A relative remoteCwd
// is thus refused without waking a VM.
boost::asio::awaitable<Response> attach(state::Access& access, Boat& boat, Request& request) {
  auto call = vm_call(access, boat, request, Method::post);
  if (!call) co_return std::move(call.error()).into_response();
  // This refers into call, which lives in the coroutine's frame and so outlasts each co_await
  // below.
  const auto& id = call->sandbox_id;
  auto cwd = remote_cwd_arg(call->body);
  if (!cwd) co_return std::move(cwd.error()).into_response();

  // The VM is made ready before anything is recorded.
  auto ready = co_await boat.ensure(id, true);
  if (!ready) co_return api_error(std::move(ready).error()).into_response();
  // Ownership is recorded before the binding, so a failed bind leaves the chat owning a VM it is
  // not bound to, never bound to one whose grant failed. Nothing here undoes the grant.
  if (auto granted = co_await grant(boat, id, call->caller.chat); !granted) co_return std::move(granted.error()).into_response();
  store::BoatBinding binding{.sandbox_id = id, .remote_cwd = *cwd};
  // The binding is passed by copy because the answer below still needs it.
  if (auto bound = co_await bind(boat, call->caller.chat, binding); !bound) co_return std::move(bound.error()).into_response();
  co_return json_response(200, {{"binding", binding_json(binding)}, {"sandbox", ::relay::boat::summary(ready->sandbox)}});
}

// No body or VM ID is read: the chat from guard alone says which binding to remove, so there is no
// may_use check.
boost::asio::awaitable<Response> detach(state::Access& access, Boat& boat, Request& request) {
  auto caller = guard(access, request, Method::post);
  if (!caller) co_return std::move(caller.error()).into_response();
  if (auto unbound = co_await unbind(boat, caller->chat); !unbound) co_return std::move(unbound.error()).into_response();
  co_return json_response(200, {{"binding", nullptr}});
}

}  // namespace relay::routes::boat
