#pragma once
// Which addresses a chat's browser page may load at the chat's request: http and https only, never the
// relay's own port, and a bare host name completed into a URL ("example.com" → "https://example.com/",
// "localhost:3000/x" → "http://localhost:3000/x").
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace relay::browser {

enum class UrlRefusal { NotHttp, OwnRelay, NotWebAddress };

std::string_view message(UrlRefusal refusal);

// The URL as the browser would write it; `relay_port` 0 refuses no port.
std::expected<std::string, UrlRefusal> allowed_url(std::string_view text, std::uint16_t relay_port);

}  // namespace relay::browser
