#pragma once
// One JSON-RPC request of an admitted, signed-in MCP client, from its parsed body to what the HTTP
// answer must be. Nothing is kept between requests: no session, no record of "initialize".
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <variant>

#include <nlohmann/json.hpp>

#include "relay/gmail/mailbox.hpp"

namespace relay::gmail::rpc {

// A JSON-RPC answer with its HTTP status.
struct Reply {
  std::uint16_t status = 200;
  nlohmann::json body;
};
// A notification: 202, no body.
struct Accepted {};
// Gmail refused the access token: the client must sign in again.
struct SignInRequired {};

using Outcome = std::variant<Reply, Accepted, SignInRequired>;

boost::asio::awaitable<Outcome> dispatch(const Mailbox& mailbox, nlohmann::json request);

}  // namespace relay::gmail::rpc
