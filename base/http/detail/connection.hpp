#pragma once
// One HTTP/1.1 connection, from its first request to its close, in one coroutine.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "base/http/detail/connection_set.hpp"

namespace base::http::detail {

boost::asio::awaitable<void> serve_connection(Socket socket, Peer peer, std::shared_ptr<const Router> router,
                                              Timings timings, std::shared_ptr<ConnectionControl> control,
                                              std::shared_ptr<ConnectionSet> set);

}  // namespace base::http::detail
