/*
 * Translates the daemon's error replies and failed connection attempts into the application's own
 * error type, so callers handle a single kind of error.
 */
#include "pi/agentd/errors.hpp"

#include <array>
#include <string_view>

namespace pi::agentd {

error::Error map_agentd_error(const AgentdError& error) {
  constexpr std::array<std::string_view, 5> kRefusals = {"busy", "not_open", "pi_error", "not_found", "bad_request"};
  for (auto code : kRefusals)
    if (error.code == code) return error::Error::refused(error.message);
  return error::Error::general(error.message);
}

error::Error into_error(const ConnectFailure& failure) {
  if (std::holds_alternative<ConnectFailure::EarlyEof>(failure.reason))
    return error::Error::general("agentd hello: early eof");
  if (std::holds_alternative<ConnectFailure::SecretRefused>(failure.reason))
    return error::Error::general("agentd refused this app's spawn secret");
  // The two cases above have returned, so the variant must hold an error::Error here; std::get
  // throws otherwise.
  return std::get<error::Error>(failure.reason);
}

}  // namespace pi::agentd
