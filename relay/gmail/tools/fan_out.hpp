#pragma once
// The per-thread requests of a search: at most five outstanding at once, results kept in the order
// of the IDs, and on the first failure in that order the requests still outstanding are dropped. No
// request is left running when the call returns.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "relay/gmail/error.hpp"
#include "relay/gmail/mailbox.hpp"

namespace relay::gmail::tools {

inline constexpr std::size_t kThreadsAtOnce = 5;

// GET threads/{id} with the metadata query of a thread summary, for each ID.
boost::asio::awaitable<std::expected<std::vector<nlohmann::json>, GmailError>> thread_metadata(
    const Mailbox& mailbox, std::vector<std::string> ids);

}  // namespace relay::gmail::tools
