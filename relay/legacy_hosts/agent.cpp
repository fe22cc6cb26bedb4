#include "relay/legacy_hosts/agent.hpp"

#include <utility>

namespace relay::legacy_hosts {

Agent::Agent(std::string session_id, std::int32_t pid, std::shared_ptr<base::net::UnixSocket> connection)
    : connection(std::move(connection)), session_id_(std::move(session_id)), pid_(pid) {}

Agent::~Agent() {
  if (!connection) return;
  boost::system::error_code ignored;
  connection->shutdown(base::net::UnixSocket::shutdown_send, ignored);
}

}  // namespace relay::legacy_hosts
