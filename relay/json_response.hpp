#pragma once
// The one writer of the relay's JSON answers: compact JSON and a line feed.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/http/response.hpp"

namespace relay {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// A value that cannot be written (text that is not UTF-8) answers 500 {"error": "encode response: …"}.
base::http::Response json_response(std::uint16_t status, nlohmann::json value);
// A record already written as compact JSON with its members in declaration order.
base::http::Response json_text_response(std::uint16_t status, std::string compact);

}  // namespace relay
