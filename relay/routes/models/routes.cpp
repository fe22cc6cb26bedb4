/*
 * Builds the model list from two sources asked in turn: the catalogue cache, which must succeed,
 * and then the daemon, whose scoped list is optional. The default model comes from the catalogue
 * whichever list is used.
 */
#include "relay/routes/models/routes.hpp"

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "core/models.hpp"
#include "core/read.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/error.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/state/model_catalog.hpp"

namespace relay::routes::models {

namespace {

using core::models::ModelInfo;

// The daemon's scoped models, when it answers a list that reads whole; otherwise none, and the
// catalogue's list stands.
boost::asio::awaitable<std::optional<std::vector<ModelInfo>>> scoped_models(pi::RpcManager& rpc) {
  // Named: g++ 12 cannot take a literal or a braced list as an argument inside co_await.
  std::string method = "models.scope";
  nlohmann::json params = {{"patterns", nlohmann::json::array()}};
  auto answer = co_await rpc.call(std::move(method), std::move(params), rpc.timings().call_deadline);
  if (!answer || !answer->is_object() || !answer->contains("models")) co_return std::nullopt;
  auto models = core::read::from_value<std::vector<ModelInfo>>((*answer)["models"]);
  if (!models) co_return std::nullopt;
  co_return std::move(*models);
}

}  // namespace

boost::asio::awaitable<base::http::Response> list(state::Access& access, state::ModelCatalogCache& models,
                                                  pi::RpcManager& rpc, base::http::Request& request) {
  if (!authenticated_device(access, request.query(), request.headers))
    co_return ApiError::invalid_access_key().into_response();
  // Must come before get(), so that the list is not the one cached before this request. Only the
  // exact text "true" counts; "1" or "TRUE" keeps the cache.
  if (query_value(request.query(), "refresh") == "true") co_await models.forget();
  auto catalog = co_await models.get();
  // Without the catalogue there is neither a fallback list nor a default, so the daemon is not
  // asked.
  if (!catalog) co_return ApiError{500, catalog.error().message}.into_response();
  auto scoped = co_await scoped_models(rpc);
  nlohmann::ordered_json answer = {{"models", nlohmann::ordered_json::array()}};
  // Presence decides, not size: a scoped list that is empty still replaces the catalogue's.
  for (const auto& model : scoped ? *scoped : catalog->models)
    answer["models"].push_back(core::models::to_ordered(model));
  // A missing default is written as an empty ModelRef, so a successful answer has the key either
  // way.
  answer["default"] = core::models::to_ordered(catalog->default_model.value_or(core::models::ModelRef{}));
  co_return json_text_response(200, base::json::dump(answer));
}

}  // namespace relay::routes::models
