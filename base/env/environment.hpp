#pragma once
// This process's own environment, as a child's explicit environment is built from it.
#include <string>
#include <utility>
#include <vector>

namespace base::env {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Every NAME=value entry in its own order; entries without "=" are left out.
Environment current_environment();

}  // namespace base::env
