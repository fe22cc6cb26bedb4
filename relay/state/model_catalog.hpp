#pragma once
// The agent daemon's model catalogue, fetched once and kept until a change of the models makes the
// relay forget it.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>

#include "base/async/mutex.hpp"
#include "pi/manager/models.hpp"
#include "relay/error.hpp"

namespace pi {
class RpcManager;
}

namespace relay::state {

class ModelCatalogCache {
 public:
  explicit ModelCatalogCache(std::shared_ptr<pi::RpcManager> rpc);

  boost::asio::awaitable<std::expected<pi::manager::ModelCatalog, ApiError>> get();
  boost::asio::awaitable<void> forget();
  // The catalogue when one is kept, without fetching one; waits while a fetch holds the lock.
  boost::asio::awaitable<std::optional<pi::manager::ModelCatalog>> cached();

 private:
  const std::shared_ptr<pi::RpcManager> rpc_;
  base::async::AsyncMutex lock_;
  std::optional<pi::manager::ModelCatalog> catalog_;  // under lock_
};

}  // namespace relay::state
