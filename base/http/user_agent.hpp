#pragma once
// The User-Agent of every outbound HTTP request of the product: its name and its version.
#include <string_view>

#include "base/http/headers.hpp"

namespace base::http {

inline constexpr std::string_view kUserAgent = "pelorin-sh/0.8.57";

inline HeaderField user_agent_header() { return {"User-Agent", std::string(kUserAgent)}; }

}  // namespace base::http
