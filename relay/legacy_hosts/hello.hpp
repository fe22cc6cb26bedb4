#pragma once
// The first line a host writes: the chat it runs and the process id of that chat's Pi.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace relay::legacy_hosts {

struct Hello {
  std::string session_id;
  std::int32_t pid = 0;
};

// `line` is the hello without its line end: one JSON object with "sessionId" (a string) and "pid" (a
// signed 32-bit integer); other members are ignored. The failure is the text logged for the socket.
std::expected<Hello, std::string> read_hello(std::string_view line);

}  // namespace relay::legacy_hosts
