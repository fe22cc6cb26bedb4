/*
 * Gathers a snapshot for a connecting page, taking the ports and paths from the settings and the
 * token, readiness and last error from the live Access.
 */
#include "relay/state/bootstrap.hpp"

#include <utility>

#include "relay/state/access.hpp"
#include "relay/state/settings.hpp"
#include "store/files.hpp"

namespace relay::state {

core::BootstrapInfo bootstrap(Access& access, const Settings& settings, bool include_token,
                              std::vector<std::string> remote_urls) {
  core::BootstrapInfo info;
  // Without `include_token` the field keeps its default, and the token is not even read.
  if (include_token) info.token = access.token();
  info.port = settings.config.port;
  info.local_url = "http://127.0.0.1:" + std::to_string(settings.config.port);
  info.remote_urls = std::move(remote_urls);
  info.pi_path = store::files::path_text(settings.pi_path);
  info.server_ready = access.ready();
  info.error = access.last_error();
  return info;
}

}  // namespace relay::state
