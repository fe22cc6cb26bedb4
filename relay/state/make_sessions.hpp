#pragma once
// The relay's own parts over the session manager, each wired to the ones it uses, as assembly and the
// tests of those parts make them.
#include <memory>

#include "relay/state/sessions.hpp"
#include "relay/state/statuses.hpp"
#include "relay/state/timings.hpp"

namespace store {
class ChatStateStore;
class ProcessProbe;
}  // namespace store
namespace relay {
class Hub;
}

namespace relay::state {

Sessions make_sessions(std::shared_ptr<Hub> hub, std::shared_ptr<pi::RpcManager> rpc,
                       std::shared_ptr<legacy_hosts::LegacyHosts> legacy, Statuses::LegacyRunning legacy_running,
                       std::shared_ptr<store::ChatStateStore> organisation, std::shared_ptr<store::ProcessProbe> probe,
                       const Timings& timings, WallClock wall_clock);

}  // namespace relay::state
