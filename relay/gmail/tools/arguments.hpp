#pragma once
// Readers of a tool call's arguments. Arguments are members of the call's "arguments" only when that
// is an object; otherwise every argument counts as absent.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/url_form.hpp"
#include "relay/gmail/error.hpp"

namespace relay::gmail::tools {

// A string that is not blank, as written (untrimmed); none otherwise.
std::optional<std::string> text(const nlohmann::json& arguments, std::string_view key);

// The same, or "'{key}' is required".
std::expected<std::string, GmailError> required_text(const nlohmann::json& arguments, std::string_view key);

// "limit" as Gmail's maxResults: a non-negative integer clamped to 1..25, anything else 10.
std::string limit(const nlohmann::json& arguments);

// The pairs with ("pageToken", page_token) appended when there is one.
base::url::FormPairs paged(base::url::FormPairs pairs, const nlohmann::json& arguments);

// "thread_id", trimmed: at most 128 bytes of ASCII letters, digits, "-" and "_".
std::expected<std::string, GmailError> thread_id(const nlohmann::json& arguments);
// A thread ID given as text, checked as thread_id does.
std::expected<std::string, GmailError> checked_thread_id(std::string_view given);

// The strings of a list member, in order and as they are; absent or null is the empty list.
std::expected<std::vector<std::string>, GmailError> label_ids(const nlohmann::json& arguments, std::string_view key);

}  // namespace relay::gmail::tools
