#pragma once
// The HTTP client every request of the command-line client travels through: the coding service's
// owner-only Unix socket, no proxy, no redirects, and one time limit for each whole request.
#include <chrono>
#include <filesystem>

#include "base/http/client.hpp"

namespace app::code_cli {

inline constexpr std::chrono::seconds kRequestLimit{35};

base::http::Client client(const std::filesystem::path& socket);

}  // namespace app::code_cli
