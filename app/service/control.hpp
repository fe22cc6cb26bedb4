#pragma once
// The coding service's control channel: one message, `keep_agents`, asks the running service to stop;
// true leaves the agent daemon running for the next start to adopt. Only the first message is read,
// so the channel never needs room for more than the one.
#include <utility>

#include "base/async/unbounded_channel.hpp"

namespace app::service {

using ControlSender = base::async::UnboundedSender<bool>;
using ControlReceiver = base::async::UnboundedReceiver<bool>;

inline std::pair<ControlSender, ControlReceiver> control_channel() { return base::async::unbounded_channel<bool>(); }

}  // namespace app::service
