#pragma once
// Finds Pi agents that this system did not start, from the process table (ps) and their working
// folders (lsof), and the names of running containers (the container tool). Every outside tool is a
// setting; the relay calls the probe through the ProcessProbe interface.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace store {

struct ProcessSnapshot {
  std::set<std::filesystem::path> session_files;  // named with "--session" by external Pi agents
  std::set<std::string> cwds;  // working folders of all external Pi agents
  // Per working folder, the external Pi agents there that are not nested inside another Pi agent.
  std::map<std::string, std::size_t> cwd_counts;
  bool operator==(const ProcessSnapshot&) const = default;
};

class ProcessProbe {
 public:
  virtual ~ProcessProbe() = default;
  virtual std::string describe() const = 0;
  // Never fails: every failure gives less data, down to an empty snapshot.
  virtual ProcessSnapshot probe() = 0;
  // Never fails: empty when there is no container tool or it fails.
  virtual std::set<std::string> containers() = 0;
};

struct ProbeSettings {
  std::filesystem::path ps = "ps";      // looked up on PATH
  std::filesystem::path lsof = "lsof";  // looked up on PATH
  std::vector<std::filesystem::path> container_tools = {
      "/usr/local/bin/docker", "/opt/homebrew/bin/docker", "/Applications/OrbStack.app/Contents/MacOS/xbin/docker"};
  // A tool still running after this long is killed and gives no data.
  std::chrono::milliseconds tool_deadline{30'000};
};

class SystemProbe : public ProcessProbe {
 public:
  explicit SystemProbe(ProbeSettings settings = {});
  std::string describe() const override;
  ProcessSnapshot probe() override;
  std::set<std::string> containers() override;

 private:
  std::vector<std::string> working_folders(std::uint32_t pid) const;
  ProbeSettings settings_;
};

namespace processes {

// The first container tool of the usual install places that exists; PATH is not searched.
std::optional<std::filesystem::path> docker_binary();
std::optional<std::filesystem::path> docker_binary(const std::vector<std::filesystem::path>& candidates);

// Pids of the Pi agents in the ps output that have another Pi agent among their ancestors.
std::set<std::uint32_t> nested_pis(std::string_view ps_output);

// The Pi agents in the ps output that neither this process (`own_pid`) nor an agent daemon started,
// in line order, each with the session files named on its command line.
std::vector<std::pair<std::uint32_t, std::vector<std::filesystem::path>>> external_pis(std::string_view ps_output,
                                                                                       std::uint32_t own_pid);

}  // namespace processes
}  // namespace store
