#pragma once
// How a chat that the agent daemon does not hold is told apart. The link keeps a refusal's message
// and drops its code, so the daemon words this refusal with exactly `kUnknownSession`
// (resources/agentd/params.mjs) and every caller recognises it through `names_unknown_session`.
#include <string_view>

namespace pi::agentd {

inline constexpr std::string_view kUnknownSession = "session not found";

// True for the daemon's unknown-chat refusal, and for a message that carries the "not_found" code in
// its text (as daemons of other builds word it).
bool names_unknown_session(std::string_view message);

}  // namespace pi::agentd
