#pragma once
// The admin routes of this Mac's account on the account service: its status, sign-in, registration,
// sign-out, a sync on request, and bringing back the account Macs the user chose to ignore.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "app/service/backend.hpp"
#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace app::service {

inline constexpr std::size_t kShortestPassword = 12;

// Surrounding white space (Unicode's) removed, then lower-cased.
std::string normalise_email(std::string_view typed);

boost::asio::awaitable<base::http::Response> account_status(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> account_sign_in(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> account_register(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> account_sign_out(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> account_sync(ServiceBackend& backend, base::http::Request& request);
boost::asio::awaitable<base::http::Response> account_restore(ServiceBackend& backend, base::http::Request& request);

}  // namespace app::service
