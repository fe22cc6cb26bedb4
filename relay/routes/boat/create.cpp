// POST /api/boat/create: a new VM at the sandbox service, owned by the calling chat before anything
// else is asked of the service, so a VM the service made is never left without an owner here.
#include <utility>

#include "base/crypto/random_uuid.hpp"
#include "base/os_error.hpp"
#include "base/text/white_space.hpp"
#include "relay/boat/sandbox_id.hpp"
#include "relay/boat/service.hpp"
#include "relay/boat/summary.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/boat/arguments.hpp"
#include "relay/routes/boat/caller.hpp"
#include "relay/routes/boat/error.hpp"
#include "relay/routes/boat/routes.hpp"
#include "relay/routes/boat/stores.hpp"
#include "relay/routes/boat/validate_create.hpp"

namespace relay::routes::boat {

namespace {

using base::http::Method;
using nlohmann::json;

// A fresh key for each request: the service makes one VM per key.
std::expected<std::string, ApiError> idempotency_key() {
  const auto uuid = base::crypto::random_uuid_v4();
  if (!uuid) return std::unexpected(ApiError{500, "could not make an idempotency key: " + base::os_error_text(uuid.error())});
  return base::text::write_uuid(*uuid);
}

// The created VM's ID: 503 when the answer names none, 500 when it is not of the sandbox form (it
// must never reach a path or a file name).
std::expected<std::string, ApiError> created_id(const json& record) {
  const auto id = text_member(record, "id");
  if (!id) return std::unexpected(ApiError{503, "Boat returned no sandbox id"});
  if (!::relay::boat::valid_sandbox_id(*id)) return std::unexpected(ApiError{500, "Boat returned an invalid sandbox id"});
  return std::string(*id);
}

// The record after setting the name, or the one in hand when that failed: an answer that does not
// name this VM counts as a failure too.
boost::asio::awaitable<json> renamed(Boat& boat, const std::string& id, const json& body, json record) {
  const auto name = base::text::trim_white_space(text_member(body, "name").value_or(""));
  if (name.empty()) co_return record;
  json change = {{"name", std::string(name)}};
  auto updated = co_await boat.update(id, std::move(change));
  if (!updated || text_member(*updated, "id") != std::optional<std::string_view>(id)) co_return record;
  co_return std::move(*updated);
}

}  // namespace

boost::asio::awaitable<Response> create(state::Access& access, Boat& boat, Request& request) {
  auto call = json_call(access, request, Method::post);
  if (!call) co_return std::move(call.error()).into_response();
  const Caller& caller = call->caller;
  const json& body = call->body;
  if (auto valid = validate_create(caller, body); !valid) co_return std::move(valid.error()).into_response();
  const auto attach_member = body.find("attach");
  const bool attach = attach_member != body.end() && *attach_member == true;
  auto cwd = remote_cwd_arg(body);
  if (!cwd) co_return std::move(cwd.error()).into_response();
  auto key = idempotency_key();
  if (!key) co_return std::move(key.error()).into_response();

  auto answer = co_await boat.call_api("POST", "/sandboxes", create_request(body), std::move(*key));
  if (!answer) co_return api_error(std::move(answer).error()).into_response();
  const auto sandbox = answer->find("sandbox");
  json record = sandbox != answer->end() ? *sandbox : *answer;
  auto id = created_id(record);
  if (!id) co_return std::move(id.error()).into_response();
  if (auto granted = co_await grant(boat, *id, caller.chat); !granted) co_return std::move(granted.error()).into_response();
  record = co_await renamed(boat, *id, body, std::move(record));
  if (!attach) co_return json_response(200, {{"sandbox", ::relay::boat::summary(record)}});

  auto ready = co_await boat.ensure(*id, true);
  if (!ready) co_return api_error(std::move(ready).error()).into_response();
  store::BoatBinding binding{.sandbox_id = *id, .remote_cwd = *cwd};
  if (auto bound = co_await bind(boat, caller.chat, binding); !bound) co_return std::move(bound.error()).into_response();
  co_return json_response(200, {{"binding", binding_json(binding)}, {"sandbox", ::relay::boat::summary(ready->sandbox)}});
}

}  // namespace relay::routes::boat
