/*
 * Calls the sandbox service's REST API and keeps what the relay remembers about each VM: its SSH
 * target, owners, last use and open viewers. sandbox, update and stop all go through call_api,
 * which fetches credentials, sends the request and hands the answer to read_answer. watch counts a
 * viewer and returns a ViewerGuard, whose destructor takes the count back through unwatch. The
 * ready, last-used and viewer maps each have their own lock, and no method here holds two of those
 * at once.
 */
#include "relay/boat/service.hpp"

#include <utility>

#include "base/http/user_agent.hpp"
#include "base/json/write.hpp"
#include "base/sync/fatal_lock.hpp"
#include "relay/boat/api_answer.hpp"

namespace relay::boat {

namespace asio = boost::asio;

namespace {

std::string client_error_text(const base::http::ClientError& error) {
  std::string text = error.message;
  for (const auto& cause : error.causes) text += ": " + cause;
  return text;
}

}  // namespace

std::shared_ptr<BoatService> BoatService::create(std::filesystem::path ssh_folder, std::filesystem::path bindings,
                                                 Settings settings) {
  return std::make_shared<BoatService>(std::move(ssh_folder), std::move(bindings), std::move(settings));
}

// Members are initialised in the order the class declares them. http_ and key_pair_ read
// settings_, which must stay declared before them, since the settings parameter has been moved
// from by then.
BoatService::BoatService(std::filesystem::path ssh_folder, std::filesystem::path bindings, Settings settings)
    : ssh_folder_(std::move(ssh_folder)),
      settings_(std::move(settings)),
      bindings_(store::BoatStore::open(bindings)),
      owners_(bindings.parent_path() / "boat-owners.json", BoatOwners::load(bindings.parent_path() / "boat-owners.json")),
      cli_config_(cli_config_path()),
      http_({.timeout = settings_.timings.api_request, .connect_timeout = settings_.timings.api_connect, .redirects = {}}),
      key_pair_(ssh_folder_, settings_.ssh_keygen_program, settings_.timings.keygen_deadline) {}

std::expected<BoatCredentials, BoatError> BoatService::credentials() const {
  return resolve_credentials(cli_config_, settings_.default_api_base);
}

std::optional<std::string> BoatService::credential_source() const {
  return boat::credential_source(cli_config_, settings_.default_api_base);
}

asio::awaitable<std::expected<nlohmann::json, BoatError>> BoatService::call_api(
    std::string method, std::string path, std::optional<nlohmann::json> body,
    std::optional<std::string> idempotency_key) const {
  // Resolved for each request, so a changed key takes effect at the next call; without credentials
  // nothing is sent.
  auto credentials = this->credentials();
  if (!credentials) co_return std::unexpected(std::move(credentials).error());
  base::http::ClientRequest request{.url = credentials->base_url + path, .headers = {}};
  request.headers.push_back({"Authorization", "Bearer " + credentials->api_key});
  request.headers.push_back(base::http::user_agent_header());
  request.headers.push_back({"Accept", "application/json"});
  if (idempotency_key) request.headers.push_back({"Idempotency-Key", std::move(*idempotency_key)});
  std::optional<std::string> text;
  // An empty object still counts as a body, as in stop, and goes out with its Content-Type.
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    text = base::json::dump(*body);
  }
  auto answer = co_await http_.send(std::move(method), std::move(request), std::move(text));
  if (!answer) co_return std::unexpected(BoatError::service(std::string(kUnreachablePrefix) + client_error_text(answer.error())));
  co_return read_answer(answer->status, answer->body);
}

asio::awaitable<std::expected<nlohmann::json, BoatError>> BoatService::sandbox(std::string id) const {
  auto answer = co_await call_api("GET", "/sandboxes/" + id, std::nullopt, std::nullopt);
  if (!answer) co_return std::unexpected(std::move(answer).error());
  const auto record = answer->find("sandbox");  // end() for an answer that is not an object
  if (record == answer->end()) co_return std::unexpected(BoatError::service("Boat returned no sandbox"));
  co_return *record;
}

asio::awaitable<std::expected<nlohmann::json, BoatError>> BoatService::update(std::string id, nlohmann::json body) const {
  auto answer = co_await call_api("PATCH", "/sandboxes/" + id, std::move(body), std::nullopt);
  if (!answer) co_return std::unexpected(std::move(answer).error());
  // An answer without the member is not an error here, unlike in sandbox.
  if (const auto record = answer->find("sandbox"); record != answer->end()) co_return *record;
  co_return std::move(*answer);
}

asio::awaitable<std::expected<nlohmann::json, BoatError>> BoatService::stop(std::string id) {
  // The target is dropped before the request goes out, and so even when the stop then fails.
  co_await forget(id);
  co_return co_await call_api("POST", "/sandboxes/" + id + "/stop", nlohmann::json::object(), std::nullopt);
}

// Finds or creates the VM's entry under the map's lock. The shared pointer lets the caller wait on
// the entry's own lock after the map's is released.
asio::awaitable<std::shared_ptr<BoatService::ReadyEntry>> BoatService::ready_entry(const std::string& id) {
  const auto held = co_await ready_lock_.lock();
  auto& entry = ready_[id];
  if (!entry) entry = std::make_shared<ReadyEntry>();
  co_return entry;
}

asio::awaitable<void> BoatService::forget(std::string id) {
  std::shared_ptr<ReadyEntry> entry;
  {
    const auto held = co_await ready_lock_.lock();
    const auto found = ready_.find(id);
    if (found == ready_.end()) co_return;
    entry = found->second;
  }
  // The map's lock is let go first: waiting here for a slow ensure of this VM holds up no other VM.
  const auto held = co_await entry->lock.lock();
  entry->target.reset();
}

// Either source is enough: a recorded grant, or the chat's present binding to this very sandbox.
bool BoatService::owned_by(std::string_view sandbox_id, std::string_view chat_id) {
  if (owners_.owns(sandbox_id, chat_id)) return true;
  const auto binding = bindings_->binding(chat_id);
  return binding && binding->sandbox_id == sandbox_id;
}

void BoatService::touch(std::string_view sandbox_id) {
  const auto now = settings_.monotonic_clock();
  const auto held = base::sync::lock_or_abort(last_used_lock_);
  last_used_.insert_or_assign(std::string(sandbox_id), now);
}

std::optional<std::chrono::steady_clock::time_point> BoatService::last_used(std::string_view sandbox_id) {
  const auto held = base::sync::lock_or_abort(last_used_lock_);
  const auto found = last_used_.find(sandbox_id);
  if (found == last_used_.end()) return std::nullopt;
  return found->second;
}

// The shared pointer goes into the guard and keeps the service alive until the count is taken
// back. Two guards on one VM make viewers return 2, and destroying one leaves 1.
ViewerGuard BoatService::watch(std::shared_ptr<BoatService> service, std::string sandbox_id) {
  service->touch(sandbox_id);
  {
    const auto held = base::sync::lock_or_abort(service->viewers_lock_);
    ++service->viewers_[sandbox_id];
  }
  return ViewerGuard(std::move(service), std::move(sandbox_id));
}

std::size_t BoatService::viewers(std::string_view sandbox_id) {
  const auto held = base::sync::lock_or_abort(viewers_lock_);
  const auto found = viewers_.find(sandbox_id);
  return found == viewers_.end() ? 0 : found->second;
}

void BoatService::unwatch(std::string_view sandbox_id) {
  // Closing a stream counts as a use, so the last use is the time it closed and not the time it
  // opened.
  touch(sandbox_id);
  const auto held = base::sync::lock_or_abort(viewers_lock_);
  // The test for more than zero keeps the unsigned count from wrapping round. An entry at 0 stays
  // in the map and reads the same as a missing one.
  if (const auto found = viewers_.find(sandbox_id); found != viewers_.end() && found->second > 0) --found->second;
}

ViewerGuard::ViewerGuard(std::shared_ptr<BoatService> service, std::string sandbox_id)
    : service_(std::move(service)), sandbox_id_(std::move(sandbox_id)) {}

ViewerGuard::~ViewerGuard() {
  // A guard that was moved from holds no service, so its destruction leaves the count to the guard
  // that took over.
  if (service_) service_->unwatch(sandbox_id_);
}

}  // namespace relay::boat
