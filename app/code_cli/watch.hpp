#pragma once
// "watch": follows the coding event log from a cursor, printing each event on its own line, until a
// request fails or the caller stops it.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/code_cli/line_stream.hpp"
#include "base/http/client.hpp"

namespace app::code_cli {

inline constexpr std::size_t kWatchPage = 100;

// The cursor the watch starts after: the text as a signed 64-bit decimal, else 0.
std::int64_t watch_cursor(std::optional<std::string_view> text);

boost::asio::awaitable<std::expected<void, std::string>> watch(const base::http::Client& client, std::string token,
                                                               std::int64_t cursor, LineWriter& output,
                                                               std::chrono::milliseconds pause);

}  // namespace app::code_cli
