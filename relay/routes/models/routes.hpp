#pragma once
// GET /api/models: the models chats on this Mac can use and the default one, for an authenticated
// device. The relay's cached catalogue, whose list the daemon's scoped models replace when it names
// them; "?refresh=true" drops the cache first.
#include <boost/asio/awaitable.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace pi {
class RpcManager;
}
namespace relay::state {
class Access;
class ModelCatalogCache;
}  // namespace relay::state

namespace relay::routes::models {

boost::asio::awaitable<base::http::Response> list(state::Access& access, state::ModelCatalogCache& models,
                                                  pi::RpcManager& rpc, base::http::Request& request);

}  // namespace relay::routes::models
