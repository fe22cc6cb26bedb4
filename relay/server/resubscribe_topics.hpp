#pragma once
// After the agent daemon came up again, the relay asks it anew for every topic it still needs: the
// directory, and each chat transcript that a client still follows.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "relay/state/sessions.hpp"

namespace relay::server {

// Failures are dropped: the next "agentd_up" tries again.
boost::asio::awaitable<void> resubscribe_topics(state::Sessions sessions);

}  // namespace relay::server
