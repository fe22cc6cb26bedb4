#pragma once
// The sandbox-VM routes' changes to the owners and bindings files, run on the blocking pool and
// answered as the routes' errors.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "relay/error.hpp"
#include "store/boat.hpp"

namespace relay::boat {
class BoatService;
}

namespace relay::routes::boat {

// A failed write answered as api_error gives it.
boost::asio::awaitable<std::expected<void, ApiError>> grant(::relay::boat::BoatService& boat, std::string sandbox_id,
                                                            std::string chat);
// Store failures answered as ApiError::from gives them.
boost::asio::awaitable<std::expected<void, ApiError>> bind(::relay::boat::BoatService& boat, std::string chat,
                                                           store::BoatBinding binding);
boost::asio::awaitable<std::expected<void, ApiError>> unbind(::relay::boat::BoatService& boat, std::string chat);

}  // namespace relay::routes::boat
