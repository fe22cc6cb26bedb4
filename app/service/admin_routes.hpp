#pragma once
// The admin routes the desktop application runs its windows with: health, the bootstrap record, the
// chats, the open requests of coding clients, and the service's stop and restart.
#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "app/service/backend.hpp"
#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace app::service {

// Between the stop or restart answer and the control message, so the answer reaches the desktop first.
inline constexpr std::chrono::milliseconds kShutdownDelay{200};

boost::asio::awaitable<base::http::Response> health(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> bootstrap(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> sessions(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> open_requests(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> stop(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> restart(ServiceBackend& backend, base::http::Request& request);

// Answers the working chats and, kShutdownDelay later and apart from the request, sends the choice on
// the control channel (dropped when the service already stops).
boost::asio::awaitable<base::http::Response> shutdown(ServiceBackend& backend, bool keep_agents);

}  // namespace app::service
