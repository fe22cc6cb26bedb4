#pragma once
// The "--service" role: the coding service owns its support folder's lock, serves the relay on its
// TCP port and the admin API on the owner-only Unix socket code-service.sock, advertises itself in
// code-service.json, and runs until SIGTERM (agents kept), SIGINT or a control message, then stops in
// order: background tasks and socket server, relay (and agent daemon unless kept), socket and info
// file, lock.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

namespace app::service {

inline constexpr const char* kSocketFileName = "code-service.sock";
// The relay's listening address for a separate instance; unset: 0.0.0.0.
inline constexpr const char* kRelayAddressVariable = "PELORIN_SH_RELAY_ADDRESS";

std::expected<void, std::string> run();
boost::asio::awaitable<std::expected<void, std::string>> run_async();

}  // namespace app::service
