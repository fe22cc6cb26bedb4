#pragma once
// Loose reads of the free-form values the browser sends along a member path such as "/frame/url", one
// base::json::member step at a time: a missing step or a value of another type reads as nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace relay::browser {

// The value at `path` ("/a/b": member b of member a), or null when some step is missing.
const nlohmann::json* value_at(const nlohmann::json& value, std::string_view path);
// The text at `path`; empty when missing or not text.
std::string text_at(const nlohmann::json& value, std::string_view path);
std::optional<std::int64_t> integer_at(const nlohmann::json& value, std::string_view path);

}  // namespace relay::browser
