#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::http {

// The standard reason phrase of a status code ("Not Found" for 404); nothing for codes without one.
std::optional<std::string_view> reason_phrase(std::uint16_t status);

// A status as messages show it: the code and its reason phrase ("404 Not Found"), or the code alone.
std::string status_text(std::uint16_t status);

}  // namespace base::http
