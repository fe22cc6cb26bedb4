#pragma once
// One socket of the agents folder, tried once: nobody listens (stale), a host of the previous version
// said its hello (live), or something else happened (failed, with the text logged for the socket).
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "relay/legacy_hosts/agent.hpp"
#include "relay/legacy_hosts/host_reader.hpp"
#include "relay/legacy_hosts/timings.hpp"

namespace relay::legacy_hosts {

struct Stale {};
struct Live {
  std::shared_ptr<Agent> agent;
  HostReader reader;  // holds what the host wrote after its hello
};
struct Failed {
  std::string reason;
};
using ProbeResult = std::variant<Stale, Live, Failed>;

// The host must run as this process's user. A path of more bytes than a socket path may have fails.
boost::asio::awaitable<ProbeResult> probe(std::filesystem::path socket, Timings timings);

}  // namespace relay::legacy_hosts
