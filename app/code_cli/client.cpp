/*
 * Builds the HTTP client for one socket path, with the system's proxy settings left out of use.
 */
#include "app/code_cli/client.hpp"

namespace app::code_cli {

base::http::Client client(const std::filesystem::path& socket) {
  base::http::ClientOptions options;
  options.timeout = kRequestLimit;
  options.system_proxy = false;
  options.unix_socket = socket;
  return base::http::Client(std::move(options));
}

}  // namespace app::code_cli
