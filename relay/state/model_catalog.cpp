/*
 * Keeps one fetched catalogue and serves copies of it until forget() empties the slot. get(),
 * forget() and cached() share one lock, so a forget() that arrives during a fetch runs after the
 * result is stored and clears it.
 */
#include "relay/state/model_catalog.hpp"

#include <utility>

#include "pi/manager/rpc_manager.hpp"

namespace relay::state {

ModelCatalogCache::ModelCatalogCache(std::shared_ptr<pi::RpcManager> rpc) : rpc_(std::move(rpc)) {}

boost::asio::awaitable<std::expected<pi::manager::ModelCatalog, ApiError>> ModelCatalogCache::get() {
  // Held across the fetch: callers that arrive meanwhile wait and then share its result.
  const auto guard = co_await lock_.lock();
  if (catalog_) co_return *catalog_;
  auto fetched = co_await rpc_->model_catalog();
  // A failure stores nothing, so the next caller asks again.
  if (!fetched) co_return std::unexpected(ApiError::from(fetched.error()));
  catalog_ = *fetched;
  co_return std::move(*fetched);
}

boost::asio::awaitable<void> ModelCatalogCache::forget() {
  const auto guard = co_await lock_.lock();
  catalog_.reset();
}

boost::asio::awaitable<std::optional<pi::manager::ModelCatalog>> ModelCatalogCache::cached() {
  const auto guard = co_await lock_.lock();
  co_return catalog_;
}

}  // namespace relay::state
