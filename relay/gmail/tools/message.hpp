#pragma once
// Reading Gmail's message JSON: header values, and the plain text of a MIME tree whose bodies are
// base64url, with HTML reduced to its words when a message has no plain text.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace relay::gmail::tools {

// The value of the first header of that name (ASCII letter case ignored) in /payload/headers; empty
// when there is none or its value is not a non-empty string.
std::string header(const nlohmann::json& message, std::string_view name);

// The text/plain part's text, else the text/html part's words joined by single spaces, else empty.
std::string body_text(const nlohmann::json& payload);

// Depth first, a part before its children: the decoded body of the first part of that MIME type
// that has body data. None when no part has.
std::optional<std::string> find_part(const nlohmann::json& part, std::string_view mime_type);

// Trailing "=" dropped, then strict base64url without padding, then UTF-8 with invalid pieces as
// U+FFFD; empty when the data is not base64url.
std::string decode_body(std::string_view data);

}  // namespace relay::gmail::tools
