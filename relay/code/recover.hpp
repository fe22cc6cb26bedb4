#pragma once
// The coding recovery at service start: settles what a stopped service left open. Sessions whose
// stored status says an agent is at work get an event telling what became of it; commands still
// queued run again; commands cut off during their dispatch are settled by asking the agent daemon
// whether it applied them, and recorded as "unknown" when it cannot say.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "relay/code/relay_parts.hpp"
#include "relay/code/timings.hpp"

namespace relay::code {

inline constexpr std::string_view kInterruptedText =
    "outcome_unknown: service interrupted during native command; inspect session before retry";
inline constexpr std::string_view kInitialInputText =
    "outcome_unknown: session established but initial input has no confirmed receipt";

// Never fails; the coding service waits for it before it reports ready.
boost::asio::awaitable<void> recover(std::shared_ptr<const RelayParts> relay, Timings timings = {});

}  // namespace relay::code
