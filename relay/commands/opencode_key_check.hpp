#pragma once
// The OpenCode service's check of a key before the daemon stores it: one small chat-completions
// request that the service refuses for a key it does not know. Only that refusal counts against the
// key; a service that is slow or answers otherwise lets it through.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>

#include "relay/error.hpp"

namespace relay::commands {

enum class KeyVerdict { accepted, refused };

// POST <base>/chat/completions with the key as bearer, following no redirect. Fails with 400 when the
// service cannot be reached for another reason than the time running out.
boost::asio::awaitable<std::expected<KeyVerdict, ApiError>> check_opencode_key(std::string base_url, std::string key,
                                                                              std::chrono::milliseconds timeout);

}  // namespace relay::commands
