#pragma once
#include "pi/agentd/records.hpp"
#include "pi/error.hpp"

namespace pi::agentd {

// The daemon's refusals ("busy", "not_open", "pi_error", "not_found", "bad_request") keep the
// request-refused kind; every other code is general. The message is the daemon's.
error::Error map_agentd_error(const AgentdError& error);

// "agentd hello: early eof", "agentd refused this app's spawn secret", or the error it carries.
error::Error into_error(const ConnectFailure& failure);

}  // namespace pi::agentd
