#pragma once
// The coding control API: every path under "/v1/code/", on the relay's TCP port (merged into the
// relay's router) and on the coding service's Unix socket (merged into its socket router, whose
// access layer sets the owner mark on the requests of the machine's owner).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"
#include "base/http/router.hpp"
#include "relay/code/relay_parts.hpp"
#include "relay/code/timings.hpp"
#include "relay/error.hpp"

namespace relay::code {

// The request mark of the socket's access layer for the machine's owner; never set on the TCP port.
inline constexpr std::string_view kOwnerMark = "owner";

inline constexpr std::string_view kRoutePattern = "/v1/code/{*path}";
inline constexpr std::string_view kPathPrefix = "/v1/code/";

// One route, every method, no method-not-allowed answer of its own.
base::http::Router routes(std::shared_ptr<const RelayParts> relay, Timings timings = {});

boost::asio::awaitable<base::http::Response> route_request(std::shared_ptr<const RelayParts> relay, Timings timings,
                                                           base::http::Request& request);

struct RequestContext {
  std::shared_ptr<const RelayParts> relay;
  Timings timings;
  boost::asio::any_io_executor executor;  // where accepted commands' tasks start
  bool owner = false;
  base::http::Method method = base::http::Method::get;
  std::string_view path;
  std::string_view query;
  const base::http::Headers& headers;
  std::string_view body;
};

using Answer = std::expected<std::pair<std::uint16_t, nlohmann::json>, ApiError>;

boost::asio::awaitable<Answer> handle_request(const RequestContext& context);

}  // namespace relay::code
