/*
 * Connects, scopes and disconnects OpenCode providers by calling the agent daemon, and answers
 * each command with a newly built status. Connecting finds a key, checks its form, tries it
 * against the service, and then stores and scopes it for each provider in turn. Scope changes go
 * through scope_provider, and the ids of the changing calls derive from one base per command. The
 * first failed step ends a command, and daemon changes made before it stay in place.
 */
#include "relay/commands/opencode.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "base/async/blocking.hpp"
#include "base/json/members.hpp"
#include "base/text/white_space.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "pi/opencode/key.hpp"
#include "pi/opencode/status.hpp"
#include "pi/paths.hpp"
#include "relay/commands/opencode_key_check.hpp"
#include "relay/state/model_catalog.hpp"
#include "relay/state/settings.hpp"

namespace relay::commands {

namespace {

using nlohmann::json;

constexpr std::chrono::seconds kDaemonDeadline{30};

// The method as a plain pointer: g++ 12 mishandles a std::string made from a literal inside co_await.
boost::asio::awaitable<std::expected<json, ApiError>> daemon_call(const state::Sessions& sessions, const char* method,
                                                                  json params) {
  std::string name = method;
  auto reply = co_await sessions.rpc->call(std::move(name), std::move(params), kDaemonDeadline);
  if (!reply) co_return std::unexpected(ApiError::from(reply.error()));
  co_return std::move(*reply);
}

// The base from which the daemon request ids are built. A client that repeats a command with the
// same request id produces the same daemon ids again, while a command without one gets a new UUID
// each time.
std::string request_base(const ClientCommand& command) {
  return command.request_id.empty() ? pi::paths::new_uuid() : command.request_id;
}

// The application's file is read on the blocking pool; a failed read counts as no key.
boost::asio::awaitable<std::optional<std::string>> app_key(std::string provider) {
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto job = [provider = std::move(provider)] { return pi::opencode::app_key(provider); };
  auto found = co_await base::async::run_blocking(std::move(job));
  // Two layers become one here: a failed job and a job that found no key both give nullopt.
  co_return found ? std::move(*found) : std::nullopt;
}

// The key the command names: typed, saved by the OpenCode application, or known to the daemon.
boost::asio::awaitable<std::expected<std::string, ApiError>> key_to_connect(const state::Sessions& sessions,
                                                                            const ClientCommand& command,
                                                                            const std::string& lookup) {
  // Trimming comes before the empty test, so a field holding only spaces counts as not typed and
  // the next source is tried. A typed key wins even when the command also names the OpenCode
  // application.
  std::string typed(base::text::trim_white_space(command.api_key));
  if (!typed.empty()) co_return typed;
  // Once the application is named, a missing key there is an error; the daemon is not asked as a
  // fallback.
  if (command.from_open_code_app) {
    auto saved = co_await app_key(lookup);
    if (!saved) co_return std::unexpected(ApiError::bad_request("the OpenCode app on this Mac has no OpenCode key saved"));
    co_return std::move(*saved);
  }
  json params{{"provider", lookup}};
  auto resolved = co_await daemon_call(sessions, "auth.resolve", std::move(params));
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  const auto key = resolved->is_object() ? resolved->find("key") : resolved->end();
  // An answer that is not an object, has no "key", or holds something other than text all mean
  // that no key is known, so the user is asked for one. A failed call has already returned its own
  // error.
  if (!resolved->is_object() || key == resolved->end() || !key->is_string()) {
    co_return std::unexpected(ApiError::bad_request("enter an OpenCode API key"));
  }
  co_return key->get<std::string>();
}

// The providers of the catalogue's models other than `provider`, each once, in byte order.
boost::asio::awaitable<std::vector<std::string>> other_providers(const state::Sessions& sessions,
                                                                 const std::string& provider) {
  std::set<std::string> others;
  // A catalogue that cannot be read gives an empty list instead of an error. The set provides both
  // the order and the removal of duplicates: models of b, a and b give a, b.
  if (auto catalog = co_await sessions.models->get()) {
    for (const auto& model : catalog->models)
      if (!model.provider.empty() && model.provider != provider) others.insert(model.provider);
  }
  co_return std::vector<std::string>(others.begin(), others.end());
}

}  // namespace

// Gathers the catalogue, the credentials and the scoped models one after another, and any of the
// three failing fails the status. The application's key is only looked for, and just its presence
// is reported.
boost::asio::awaitable<std::expected<json, ApiError>> opencode_status(const state::Sessions& sessions) {
  auto catalog = co_await sessions.models->get();
  if (!catalog) co_return std::unexpected(std::move(catalog.error()));
  json no_params = json::object();
  auto credentials = co_await daemon_call(sessions, "auth.status", std::move(no_params));
  if (!credentials) co_return std::unexpected(std::move(credentials.error()));
  json all_scoped{{"patterns", json::array()}};
  auto scope = co_await daemon_call(sessions, "models.scope", std::move(all_scoped));
  if (!scope) co_return std::unexpected(std::move(scope.error()));
  std::vector<core::models::ModelInfo> scoped;
  // An answer of another shape, or a list that cannot be read, leaves scoped empty and the status
  // is still built.
  if (scope->is_object() && scope->contains("models")) {
    if (auto read = core::models::ModelInfo::deserialize_list(scope->at("models"))) scoped = std::move(*read);
  }
  auto status = pi::opencode::status_from_agentd(catalog->models, catalog->default_model.value_or(core::models::ModelRef{}),
                                                 *credentials, scoped);
  std::string zen = "opencode";
  status.app_key_available = (co_await app_key(std::move(zen))).has_value();
  co_return json(pi::opencode::to_ordered(status));
}

boost::asio::awaitable<std::expected<void, ApiError>> scope_provider(const state::Sessions& sessions, json change,
                                                                     std::string provider, std::string request) {
  // Read before the object is extended and moved into the call. With request "r1", change
  // "connect" and provider "opencode" the id becomes "r1:scope:connect:opencode", so the calls of
  // one command for different providers keep distinct ids.
  const std::string change_name = base::json::text_or_empty(change, "change");
  change["provider"] = provider;
  change["requestId"] = request + ":scope:" + change_name + ":" + provider;
  auto reply = co_await daemon_call(sessions, "config.enabledModels.scopeProvider", std::move(change));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::expected<void, ApiError>{};
}

boost::asio::awaitable<Outcome> opencode_status_command(const state::Sessions& sessions) {
  auto status = co_await opencode_status(sessions);
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return std::move(*status);
}

boost::asio::awaitable<Outcome> opencode_connect(const state::Sessions& sessions, const state::Settings& settings,
                                                 ClientCommand command) {
  const auto request = request_base(command);
  // The key is looked up under the first provider, yet stored below for every provider of the
  // command.
  const std::string lookup = command.providers.empty() ? std::string() : command.providers.front();
  auto key = co_await key_to_connect(sessions, command, lookup);
  if (!key) co_return std::unexpected(std::move(key.error()));
  // The form is checked before any network request, so a malformed key is never sent to the
  // service.
  if (auto form = pi::opencode::validate_key(*key); !form) co_return std::unexpected(ApiError::bad_request(form.error()));
  auto verdict = co_await check_opencode_key(settings.opencode_url, *key, settings.timings.opencode_key_check);
  if (!verdict) co_return std::unexpected(std::move(verdict.error()));
  // Only an explicit refusal stops the command here; a check that timed out has already come back
  // as accepted.
  if (*verdict == KeyVerdict::refused) co_return std::unexpected(ApiError::bad_request("OpenCode does not recognise this API key"));
  // Each provider gets its key before its scope changes. If the second provider fails, the first
  // stays connected and the command answers the error without a status.
  for (const auto& provider : command.providers) {
    json credential{{"key", *key}, {"provider", provider}, {"requestId", request + ":auth:" + provider}};
    auto stored = co_await daemon_call(sessions, "auth.set", std::move(credential));
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    json change{{"change", "connect"}};
    auto scoped = co_await scope_provider(sessions, std::move(change), provider, request);
    if (!scoped) co_return std::unexpected(std::move(scoped.error()));
  }
  // Must come before the status, which reads the catalogue through this same object.
  co_await sessions.models->forget();
  co_return co_await opencode_status_command(sessions);
}

boost::asio::awaitable<Outcome> opencode_set_models(const state::Sessions& sessions, ClientCommand command) {
  json patterns = json::array();
  if (command.all_models) {
    patterns.push_back(command.provider + "/*");
  } else {
    for (const auto& id : command.model_ids) patterns.push_back(command.provider + "/" + id);
  }
  // Reached only when all_models is off and no ids came. The daemon's scope is untouched at this
  // point.
  if (patterns.empty()) co_return std::unexpected(ApiError::bad_request("choose at least one model, or disconnect the service"));
  auto others = co_await other_providers(sessions, command.provider);
  json change{{"change", "choose"}, {"others", std::move(others)}, {"patterns", std::move(patterns)}};
  auto scoped = co_await scope_provider(sessions, std::move(change), command.provider, request_base(command));
  if (!scoped) co_return std::unexpected(std::move(scoped.error()));
  co_return co_await opencode_status_command(sessions);
}

boost::asio::awaitable<Outcome> opencode_disconnect(const state::Sessions& sessions, ClientCommand command) {
  const auto request = request_base(command);
  json credential{{"provider", command.provider}, {"requestId", request + ":auth"}};
  // The credential goes first: if its removal fails, the scope keeps its old value and the
  // provider is still fully connected.
  auto removed = co_await daemon_call(sessions, "auth.remove", std::move(credential));
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  json change{{"change", "disconnect"}};
  auto scoped = co_await scope_provider(sessions, std::move(change), command.provider, request);
  if (!scoped) co_return std::unexpected(std::move(scoped.error()));
  co_await sessions.models->forget();
  co_return co_await opencode_status_command(sessions);
}

}  // namespace relay::commands
