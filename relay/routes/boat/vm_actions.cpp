// POST /api/boat/action (status, resume, stop, extend) and POST /api/boat/desktop.
#include <utility>

#include "relay/boat/service.hpp"
#include "relay/boat/summary.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/boat/arguments.hpp"
#include "relay/routes/boat/caller.hpp"
#include "relay/routes/boat/error.hpp"
#include "relay/routes/boat/routes.hpp"
#include "relay/routes/request_reading.hpp"

namespace relay::routes::boat {

namespace {

using base::http::Method;
using nlohmann::json;
using ::relay::boat::BoatError;

// Reads the sandbox again after the stop, so that the answer shows its state from then on. If that
// read fails the caller gets an error although the stop went through.
boost::asio::awaitable<std::expected<json, BoatError>> stopped(Boat& boat, const std::string& id) {
  auto stop = co_await boat.stop(id);
  if (!stop) co_return std::unexpected(std::move(stop).error());
  co_return co_await boat.sandbox(id);
}

// `ensure` returns more than the sandbox; just that member is passed on, so the result has the
// same type as the other actions give.
boost::asio::awaitable<std::expected<json, BoatError>> resumed(Boat& boat, const std::string& id) {
  auto ready = co_await boat.ensure(id, true);
  if (!ready) co_return std::unexpected(std::move(ready).error());
  co_return std::move(ready->sandbox);
}

}  // namespace

boost::asio::awaitable<Response> action(state::Access& access, Boat& boat, Request& request) {
  auto call = vm_call(access, boat, request, Method::post);
  if (!call) co_return std::move(call.error()).into_response();
  // A reference into `call`, which lives in the coroutine's frame and so stays valid across the
  // waits below.
  const auto& id = call->sandbox_id;

  const auto chosen = action_arg(query_value(request.query(), "action"), call->body);
  // Starts out as a null JSON value, which counts as success. Each branch must therefore assign it
  // or return, or the summary below would be made from null.
  std::expected<json, BoatError> result;
  if (chosen == "status") {
    result = co_await boat.sandbox(id);
  } else if (chosen == "resume") {
    result = co_await resumed(boat, id);
  } else if (chosen == "stop") {
    result = co_await stopped(boat, id);
  } else if (chosen == "extend") {
    // Read before the service is called, so a refused time leaves the VM as it was.
    auto ttl = ttl_arg(call->body);
    if (!ttl) co_return std::move(ttl.error()).into_response();
    json change = {{"ttlSeconds", std::move(*ttl)}};
    result = co_await boat.update(id, std::move(change));
  } else {
    co_return ApiError::bad_request("action must be status, resume, stop or extend").into_response();
  }
  if (!result) co_return api_error(std::move(result).error()).into_response();
  co_return json_response(200, {{"sandbox", ::relay::boat::summary(*result)}});
}

boost::asio::awaitable<Response> desktop(state::Access& access, Boat& boat, Request& request) {
  auto caller = guard(access, request, Method::post);
  if (!caller) co_return std::move(caller.error()).into_response();
  // The empty object stands in for a body: the VM can be named in the query alone here.
  auto id = usable_vm(*caller, boat, request.query(), json::object());
  if (!id) co_return std::move(id.error()).into_response();
  // Just the exact text `1` asks for VNC; `vnc=true` or a missing value gives the plain desktop.
  const bool vnc = query_value(request.query(), "vnc") == "1";
  // Asking for the desktop counts as use, whatever the service answers.
  boat.touch(*id);
  auto answer = co_await boat.call_api("POST", "/sandboxes/" + *id + "/desktop" + (vnc ? "?vnc=1&theme=dark" : "?theme=dark"),
                                       json::object(), std::nullopt);
  if (!answer) co_return api_error(std::move(answer).error()).into_response();
  const auto url = text_member(*answer, "desktopUrl");
  // A missing address and one that is not https get the same 503, so no other scheme is handed to
  // the front end.
  if (!url || !url->starts_with("https://")) {
    co_return ApiError{503, "Boat returned no desktop URL; it may still be preparing"}.into_response();
  }
  co_return json_response(200, {{"url", std::string(*url)}});
}

}  // namespace relay::routes::boat
