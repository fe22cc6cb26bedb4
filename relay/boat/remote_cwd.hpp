#pragma once
// The folder on a VM that a chat's agent works in.
#include <optional>
#include <string>
#include <string_view>

namespace relay::boat {

inline constexpr std::string_view kDefaultRemoteCwd = "/home/user";

// Trimmed, kDefaultRemoteCwd when absent or blank, without trailing "/" ("/" stays); nothing unless it
// is an absolute path of at most 1,024 bytes without control characters.
std::optional<std::string> normalize_remote_cwd(std::optional<std::string_view> text);

}  // namespace relay::boat
