#pragma once
// The real agent daemon for tests: its script as the build lays it out, a support folder of its own,
// short timings, the clean-up of every daemon a test started, and a failing check for one left running.
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "pi/agentd/client.hpp"
#include "pi/agentd/config.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace test_support {

// <build>/Resources/agentd/agentd.mjs, falling back to the source tree's resources/.
std::filesystem::path agentd_script();

// The script above on this support folder and secret, with the version, relay address and timings of
// the tests.
pi::agentd::AgentdConfig agentd_config(std::filesystem::path support, pi::agentd::SpawnSecret secret);

class AgentdEnvironment {
 public:
  AgentdEnvironment();
  // Ends every daemon of its support folder. A daemon of the folder that is left, or launched after
  // this (checked at the end of the program), fails the test.
  ~AgentdEnvironment();

  pi::agentd::AgentdConfig config() const;
  const std::filesystem::path& support() const { return support_; }
  // A link to this environment's daemon, launched when none answers; null when no link could be made,
  // which fails the test with the reason and the daemon's log.
  boost::asio::awaitable<pi::agentd::SharedClient> connect(pi::agentd::AgentdEventSink events,
                                                           pi::agentd::StateSink states);
  std::string log() const;

 private:
  TempDir dir_;
  std::filesystem::path support_;
  pi::agentd::SpawnSecret secret_;
};

}  // namespace test_support
