/*
 * Finds the models an OpenAI-compatible endpoint offers, and saves chosen ones through the agent
 * daemon. Discovery asks candidate URLs in turn under one overall deadline and returns the first
 * catalogue it can read, without saving anything. Saving does not rely on an earlier discovery: it
 * normalises the endpoint and validates each model again from the command. Both name the provider
 * with suggested_provider_id, discovery from the URL that answered and saving from the normalised
 * endpoint.
 */
#include "relay/commands/model_endpoints.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "base/async/deadline.hpp"
#include "base/http/reason_phrase.hpp"
#include "base/http/user_agent.hpp"
#include "base/json/members.hpp"
#include "base/json/parse.hpp"
#include "base/text/white_space.hpp"
#include "base/try.hpp"
#include "base/url.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "pi/models/base_url.hpp"
#include "pi/models/catalog.hpp"
#include "pi/models/discovery.hpp"
#include "pi/models/provider_id.hpp"
#include "pi/models/validate.hpp"
#include "pi/paths.hpp"
#include "relay/state/model_catalog.hpp"

namespace relay::commands {

namespace {

using nlohmann::json;

// Limits the daemon's merge alone; discovery takes its limits from the timings.
constexpr std::chrono::seconds kMergeDeadline{30};
// Saved in place of a key for a server that asks for none.
constexpr const char* kNoKey = "local-only";

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The host, and ":<port>" when the URL names one, as messages name the endpoint.
std::string endpoint_name(const std::string& url) {
  const auto parsed = base::url::parse(url);
  if (!parsed || !parsed->host) return url;
  return parsed->port ? *parsed->host + ":" + std::to_string(*parsed->port) : *parsed->host;
}

// The model list in a candidate's answer, or the message that tells what went wrong with it.
std::expected<pi::models::EndpointCatalog, std::string> read_catalog(
    const std::expected<base::http::ClientResponse, base::http::ClientError>& answer, const std::string& base) {
  if (!answer) {
    // Here the server did answer, only with too much, so the message must not say that it could
    // not be reached.
    if (answer.error().kind == base::http::ClientErrorKind::body_too_large) {
      return std::unexpected(std::string("the endpoint returned invalid model data"));
    }
    return std::unexpected("could not reach " + endpoint_name(base) + ": " + pi::models::chain(answer.error()));
  }
  // Tested before the general status check, which would also catch these two but give only the
  // status and no hint about the key.
  if (answer->status == 401 || answer->status == 403) {
    return std::unexpected(std::string("this endpoint needs a valid API key"));
  }
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected("model discovery returned " + base::http::status_text(answer->status));
  }
  const auto parsed = base::json::parse(answer->body);
  if (!parsed) return std::unexpected(std::string("the endpoint returned invalid model data"));
  const auto& list = *parsed;
  const auto* data = base::json::member(list, "data");
  // The list is expected as {"data": [...]}; valid JSON of another shape gets a message of its
  // own.
  if (data == nullptr || !data->is_array()) {
    return std::unexpected(std::string("the endpoint did not return an OpenAI-compatible model list"));
  }
  // A list of exactly the maximum length still passes. The size is checked before the entries are
  // parsed.
  if (data->size() > kDiscoveredModelsMax) {
    return std::unexpected("the endpoint returned more than " + std::to_string(kDiscoveredModelsMax) + " models");
  }
  auto catalog = TRY(pi::models::parse_model_catalog(list, base));
  // Taken from the candidate that answered, which may differ from the URL the user typed.
  catalog.suggested_provider = pi::models::suggested_provider_id(base);
  return catalog;
}

// One candidate's model list, or the message that tells what went wrong with it.
boost::asio::awaitable<std::expected<pi::models::EndpointCatalog, std::string>> ask_candidate(
    const base::http::Client& client, const std::string& candidate, const std::string& key) {
  // The trimmed form is used for the request, the error messages and the catalogue alike.
  const auto base = without_trailing_slashes(candidate);
  base::http::ClientRequest request{base + "/models", {{"Accept", "application/json"}}};
  request.headers.push_back(base::http::user_agent_header());
  // Without a key the header is left out altogether, so a server that asks for none gets no empty
  // "Bearer".
  if (!key.empty()) request.headers.push_back({"Authorization", "Bearer " + key});
  const auto answer = co_await client.get(std::move(request));
  co_return read_catalog(answer, base);
}

// Candidates are asked one after another; only the last one's failure is told.
boost::asio::awaitable<std::expected<pi::models::EndpointCatalog, std::string>> ask_candidates(
    const base::http::Client& client, std::vector<std::string> candidates, std::string key) {
  // Stays empty if there are no candidates at all.
  std::string last_error;
  for (const auto& candidate : candidates) {
    auto catalog = co_await ask_candidate(client, candidate, key);
    // The first readable catalogue ends the search, so the order of the candidates decides which
    // one wins. An empty list of models that parses also counts as found.
    if (catalog) co_return catalog;
    last_error = std::move(catalog.error());
  }
  co_return std::unexpected(std::move(last_error));
}

// Both limits are written even when unknown, as null, so a saved model has the same six members
// whatever the endpoint told.
json saved_model(const core::models::DiscoveredModel& model) {
  const auto limit = [](const std::optional<std::int64_t>& value) { return value ? json(*value) : json(nullptr); };
  return {{"id", model.id},
          {"name", model.name},
          {"reasoning", model.reasoning},
          {"input", model.input},
          {"contextWindow", limit(model.context_window)},
          {"maxTokens", limit(model.max_tokens)}};
}

// The provider is kept beside the params, which also contain it, because they are moved into the
// daemon call and the client's answer needs it afterwards.
struct Merge {
  std::string provider;
  json params;
};

// The daemon's merge of the chosen models into the endpoint's provider.
std::expected<Merge, ApiError> merge_of(const ClientCommand& command) {
  // Everything is checked before anything is sent, so a bad endpoint or model leaves the daemon's
  // configuration as it was.
  const auto base = pi::models::normalize_model_base_url(command.endpoint);
  if (!base) return std::unexpected(ApiError::bad_request(base.error()));
  if (command.models.empty()) return std::unexpected(ApiError::bad_request("choose at least one model"));
  auto provider = pi::models::suggested_provider_id(*base);
  json models = json::array();
  for (const auto& chosen : command.models) {
    const auto model = pi::models::validate_discovered_model(chosen);
    // One invalid model refuses the whole request; the valid ones are not saved without it.
    if (!model) return std::unexpected(ApiError::bad_request(model.error()));
    models.push_back(saved_model(*model));
  }
  // A key of spaces is empty after trimming and is saved as kNoKey.
  const std::string key(base::text::trim_white_space(command.api_key));
  json config{{"api", "openai-completions"}, {"apiKey", key.empty() ? kNoKey : key}, {"baseUrl", *base}, {"models", std::move(models)}};
  // The provider is copied here because it is moved into the result below.
  json params{{"config", std::move(config)},
              {"provider", provider},
              {"requestId", command.request_id.empty() ? pi::paths::new_uuid() : command.request_id}};
  return Merge{std::move(provider), std::move(params)};
}

}  // namespace

boost::asio::awaitable<Outcome> discover_model_endpoint(const state::Timings& timings, ClientCommand command) {
  // Fixed before the first request, so that all candidates share it. The client gets a separate
  // limit for a single request, and a slow candidate uses up time the later ones would have had.
  const auto deadline = std::chrono::steady_clock::now() + timings.model_discovery;
  auto candidates = pi::models::model_endpoint_candidates(command.endpoint);
  if (!candidates) co_return std::unexpected(ApiError::bad_request(candidates.error()));
  const auto client = pi::models::discovery_client({.discovery_request = timings.model_discovery_request});
  const std::string key(base::text::trim_white_space(command.api_key));
  auto found = co_await base::async::with_deadline(ask_candidates(client, std::move(*candidates), key), deadline);
  // Two layers of failure: the outer one means that the overall deadline ended the search, the
  // inner one that each candidate failed and the last one's message is given. Both are told as a
  // bad request.
  if (!found) co_return std::unexpected(ApiError::bad_request("model endpoint did not return a catalog"));
  if (!*found) co_return std::unexpected(ApiError::bad_request(found->error()));
  co_return pi::models::to_value(**found);
}

// Sends the validated merge to the daemon and answers with the provider it went to. A refused
// merge returns the daemon's error.
boost::asio::awaitable<Outcome> save_model_endpoint(const state::Sessions& sessions, ClientCommand command) {
  auto merge = merge_of(command);
  if (!merge) co_return std::unexpected(std::move(merge.error()));
  // Named: g++ 12 cannot take a literal as an argument inside co_await.
  std::string method = "config.modelsJson.mergeProvider";
  auto merged = co_await sessions.rpc->call(std::move(method), std::move(merge->params), kMergeDeadline);
  if (!merged) co_return std::unexpected(ApiError::from(merged.error()));
  // Reached only after a successful merge, when the model list held by the relay no longer matches
  // what the daemon has. A failed merge leaves that list alone.
  co_await sessions.models->forget();
  // The daemon's reply is not read: the counts stay 0 whatever it merged.
  json saved{{"added", 0}, {"provider", merge->provider}, {"updated", 0}};
  co_return saved;
}

}  // namespace relay::commands
