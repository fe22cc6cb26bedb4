#pragma once
// The real agent daemon for tests: its script as the build lays it out, a support folder of its own,
// short timings, the clean-up of every daemon a test started, and a failing check for one left running.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "pi/agentd/client.hpp"
#include "pi/agentd/config.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace test_support {

// <build>/Resources/agentd/agentd.mjs, falling back to the source tree's resources/.
std::filesystem::path agentd_script();

class AgentdEnvironment {
 public:
  AgentdEnvironment();
  // Ends every daemon of its support folder: those it was told about, those its lock files name and
  // those still starting. A daemon of the folder that is left, or launched after this (checked at the end
  // of the program), fails the test.
  ~AgentdEnvironment();

  pi::agentd::AgentdConfig config() const;
  const std::filesystem::path& support() const { return support_; }
  void remember(std::int32_t pid) { pids_.push_back(pid); }
  // A link to this environment's daemon, launched when none answers and remembered; null when no link
  // could be made.
  boost::asio::awaitable<pi::agentd::SharedClient> connect(pi::agentd::AgentdEventSink events,
                                                           pi::agentd::StateSink states);
  std::string log() const;

 private:
  TempDir dir_;
  std::filesystem::path support_;
  pi::agentd::SpawnSecret secret_;
  std::vector<std::int32_t> pids_;
};

}  // namespace test_support
