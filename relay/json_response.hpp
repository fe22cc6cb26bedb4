#pragma once
// The one writer of the relay's JSON answers: compact JSON and a line feed.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/http/response.hpp"

namespace relay {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// A value that cannot be written (text that is not UTF-8) answers 500 {"error": "encode response: …"}.
// A free value comes out with its object members sorted by key; an ordered record (a declared record
// built as nlohmann::ordered_json) keeps the order its members were added in.
base::http::Response json_response(std::uint16_t status, nlohmann::json value);
base::http::Response ordered_json_response(std::uint16_t status, const nlohmann::ordered_json& record);
// Chosen only for a value that is an ordered record, so a braced list still makes a free value.
template <class Record>
  requires std::same_as<Record, nlohmann::ordered_json>
base::http::Response json_response(std::uint16_t status, const Record& record) {
  return ordered_json_response(status, record);
}
// A record already written as compact JSON with its members in declaration order.
base::http::Response json_text_response(std::uint16_t status, std::string compact);

}  // namespace relay
