#pragma once
// The admin routes of this Mac's machine group: the view, a new group with its pairing code, joining
// another Mac's group with its code, taking a paired Mac out of the group, a new relay master key,
// and renaming a machine.
#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "app/service/backend.hpp"
#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace app::service {

// The device record issued to the Mac whose code was joined, until it tells its own name.
inline constexpr std::string_view kPairedMacName = "Paired Mac";

boost::asio::awaitable<base::http::Response> group_view(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> group_create(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> group_join(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> group_remove(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> group_rotate(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> group_rename(ServiceBackend& backend, base::http::Request& request);

}  // namespace app::service
