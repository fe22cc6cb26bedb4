#pragma once
// Stops the sandbox VMs of chats that stayed idle. Sandbox VMs are not run on this machine yet, so a
// tick finds nothing to stop.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace relay::boat {

class BoatService;

// A pass per period, the first at once; never ends by itself.
boost::asio::awaitable<void> stop_idle(std::shared_ptr<BoatService> boat, std::chrono::milliseconds period);

}  // namespace relay::boat
