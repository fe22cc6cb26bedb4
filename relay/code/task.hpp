#pragma once
// The coding task: carries out one accepted command against the agent daemon. The queue is the store:
// a task finds its turn among its session's other commands by asking the store, takes the session's
// topic lock, claims the command, checks again that it may run, makes its agent call and stores the
// final receipt with its event. Clients learn the outcome only from that receipt and event.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "pi/error.hpp"
#include "relay/code/relay_parts.hpp"
#include "relay/code/timings.hpp"
#include "store/code/receipt.hpp"

namespace relay::code {

inline constexpr std::string_view kResumeText = "Continue the current authorized task.";

// Starts the task as a detached coroutine and returns at once.
void execute(boost::asio::any_io_executor executor, std::shared_ptr<const RelayParts> relay, Timings timings,
             std::string principal, store::code::CommandReceipt receipt, nlohmann::json payload);

// The agent's state of the session's chat (any id of the session); a chat the agent lost is created
// again when the session was created without an initial prompt.
boost::asio::awaitable<std::expected<nlohmann::json, pi::error::Error>> native_state(const RelayParts& relay,
                                                                                     const Timings& timings,
                                                                                     std::string id);

// The request id under which a principal's command reaches the agent.
std::string receipt_key(std::string_view principal, std::string_view command_id);

}  // namespace relay::code
