#pragma once
// Running one Gmail tool: its arguments checked before any Gmail call, then its Gmail calls on the
// request's mailbox, and its answer reduced for a language model where the catalogue says so.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "relay/gmail/error.hpp"
#include "relay/gmail/mailbox.hpp"

namespace relay::gmail::tools {

// The tool's value, or its failure: Unauthorized from any Gmail call unchanged, otherwise a text.
boost::asio::awaitable<std::expected<nlohmann::json, GmailError>> call(const Mailbox& mailbox, std::string name,
                                                                       nlohmann::json arguments);

}  // namespace relay::gmail::tools
