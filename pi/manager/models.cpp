/*
 * Turns the daemon's JSON answers into model lists and references, and uses them to move a chat
 * off a retired model. An entry is read member by member, and only a missing provider or id drops
 * it. The move first asks the session for its state, stops unless the model is a retired one, then
 * fetches the catalogue and sets the first successor listed there. RpcManager::model_catalog gets
 * its answer without the "data" wrapper, so it adds one and the same reader serves both.
 */
#include "pi/manager/models.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "base/json/members.hpp"
#include "pi/commands.hpp"
#include "pi/manager/rpc_manager.hpp"

namespace asio = boost::asio;

namespace pi {

namespace manager {

namespace {

using base::json::member;
using base::json::text_or_empty;
using core::models::ModelInfo;
using core::models::ModelRef;

// What replaces a retired selection, best first.
const ModelRef kReplacementTargets[] = {{"caddo", "pelorin-max"}, {"pelorin-local", "local-quality"}};

// The result points into `value` and lives only as long as that document. contains() is asked
// first because at() throws on a path that does not resolve.
const nlohmann::json* at_pointer(const nlohmann::json& value, const char* pointer) {
  const nlohmann::json::json_pointer path(pointer);
  return value.contains(path) ? &value.at(path) : nullptr;
}

// The fraction is dropped toward zero and what lies beyond the range is clamped to its ends.
std::int64_t saturating_whole(double number) {
  // 2^63 is exact as a double, while the largest int64, 2^63 - 1, would round up to it. Hence >=
  // at the top and a strict < at the bottom, where -2^63 itself still fits. The ends are tested
  // before the cast because casting a double outside the range is undefined: 1e19 gives 2^63 - 1.
  constexpr double kTwoToThe63 = 9223372036854775808.0;
  if (number >= kTwoToThe63) return std::numeric_limits<std::int64_t>::max();
  if (number < -kTwoToThe63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number);
}

// A price that is missing or not a number is unknown rather than zero, and does not count as free.
bool zero_cost(const nlohmann::json& entry, const char* pointer) {
  const nlohmann::json* cost = at_pointer(entry, pointer);
  return cost != nullptr && cost->is_number() && cost->get<double>() == 0.0;
}

// The flag alone is enough; without it both prices must be zero. {"cost": {"input": 0, "output":
// 0}} is free, {"cost": {"input": 0}} is not.
bool is_free(const nlohmann::json& entry) {
  if (base::json::flag_or(entry, "free", false)) return true;
  const nlohmann::json* cost = member(entry, "cost");
  return cost != nullptr && cost->is_object() && zero_cost(entry, "/cost/input") && zero_cost(entry, "/cost/output");
}

bool catalogue_lists(const std::vector<ModelInfo>& models, const ModelRef& target) {
  for (const auto& model : models) {
    if (model.provider == target.provider && model.id == target.id) return true;
  }
  return false;
}

// Matches the message text, case included, so the retry in replace_old_selection depends on the
// daemon's wording.
bool not_found(const error::Error& error) { return error.message.find("not found") != std::string::npos; }

}  // namespace

std::optional<ModelInfo> read_model_info(const nlohmann::json& entry) {
  const std::string provider = text_or_empty(entry, "provider");
  const std::string id = text_or_empty(entry, "id");
  if (provider.empty() || id.empty()) return std::nullopt;
  ModelInfo model;
  model.provider = provider;
  model.id = id;
  model.name = text_or_empty(entry, "name");
  if (const auto* reasoning = member(entry, "reasoning"); reasoning != nullptr && reasoning->is_boolean()) {
    model.reasoning = reasoning->get<bool>();
  }
  if (const auto* input = member(entry, "input"); input != nullptr && input->is_array()) {
    // Elements that are not texts are skipped; the others keep their order.
    for (const auto& kind : *input) {
      if (kind.is_string()) model.input.push_back(kind.get<std::string>());
    }
  }
  if (const auto* map = member(entry, "thinkingLevelMap"); map != nullptr && map->is_object()) {
    model.thinking_level_map = *map;
  }
  if (const auto* window = member(entry, "contextWindow"); window != nullptr && window->is_number()) {
    // Reading a double accepts whole and fractional numbers alike: 200000.7 becomes 200000.
    model.context_window = saturating_whole(window->get<double>());
  }
  model.free = is_free(entry);
  return model;
}

std::vector<ModelInfo> model_infos(const nlohmann::json& reply) {
  std::vector<ModelInfo> models;
  const nlohmann::json* list = at_pointer(reply, "/data/models");
  if (list == nullptr || !list->is_array()) return models;
  for (const auto& entry : *list) {
    // An entry that does not read is left out without failing the rest, so the result can be
    // shorter than the list.
    if (auto model = read_model_info(entry)) models.push_back(std::move(*model));
  }
  return models;
}

ModelRef model_ref_from_state(const nlohmann::json& reply) {
  const nlohmann::json* model = at_pointer(reply, "/data/model");
  return model == nullptr ? ModelRef{} : ModelRef{text_or_empty(*model, "provider"), text_or_empty(*model, "id")};
}

// Success also covers the cases where nothing is changed: the model is not retired, no successor
// is listed, or the successor is already selected. An error makes open_in_daemon fail the whole
// open.
asio::awaitable<std::expected<void, error::Error>> replace_old_selection(std::shared_ptr<RpcManager> manager,
                                                                         std::shared_ptr<AgentSession> session) {
  // The reference stays valid across the awaits because this frame holds `manager` by value.
  const Timings& timings = manager->timings();
  auto state = co_await session->call("session.state", nlohmann::json::object(), timings.call_deadline);
  if (!state) co_return std::unexpected(std::move(state.error()));
  const ModelRef current = model_ref_from_state(*state);
  // Tested before the catalogue is fetched, so a chat on any other model costs a single call.
  if (!core::models::old_spark_selection(current)) co_return std::expected<void, error::Error>{};

  auto catalogue = co_await session->call("models.catalog", nlohmann::json::object(), timings.catalog_deadline);
  if (!catalogue) co_return std::unexpected(std::move(catalogue.error()));
  const auto models = model_infos(*catalogue);
  const ModelRef* target = nullptr;
  // The order of the table decides, not that of the catalogue: if both targets are listed the
  // first wins, and "local-quality" is taken only when "pelorin-max" is absent.
  for (const auto& candidate : kReplacementTargets) {
    if (catalogue_lists(models, candidate)) {
      target = &candidate;
      break;
    }
  }
  if (target == nullptr || *target == current) co_return std::expected<void, error::Error>{};

  auto set = co_await session->call("session.setModel", commands::set_model(target->provider, target->id),
                                    timings.catalog_deadline);
  // A daemon that has only just learnt of the model may not find it on the first try.
  if (!set && not_found(set.error())) {
    // The second answer overwrites the first, so the check below reports the last try. There is no
    // third.
    set = co_await session->call("session.setModel", commands::set_model(target->provider, target->id),
                                 timings.catalog_deadline);
  }
  if (!set) co_return std::unexpected(std::move(set.error()));
  co_return std::expected<void, error::Error>{};
}

}  // namespace manager

asio::awaitable<std::expected<manager::ModelCatalog, error::Error>> RpcManager::model_catalog() {
  auto connection = co_await client();
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  auto answer = co_await (*connection)->call("models.catalog", nlohmann::json::object(), timings_.catalog_deadline);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const nlohmann::json* models = base::json::member(*answer, "models");
  // model_infos reads "/data/models", but this answer has "models" at its top. A missing list
  // becomes an empty array, and so an empty catalogue rather than an error.
  nlohmann::json wrapped = {{"data", {{"models", models != nullptr ? *models : nlohmann::json::array()}}}};
  manager::ModelCatalog catalog{manager::model_infos(wrapped), std::nullopt};
  const nlohmann::json* default_model = base::json::member(*answer, "default");
  // A default that does not deserialize leaves default_model unset; the list of models is still
  // returned.
  if (auto read = core::models::ModelRef::deserialize(default_model != nullptr ? *default_model : nlohmann::json())) {
    catalog.default_model = std::move(*read);
  }
  co_return catalog;
}

}  // namespace pi
