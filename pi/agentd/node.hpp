#pragma once
// Finding a Node.js of major version 22 or newer to run the agent daemon. Blocking: both run programs.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pi/agentd/timings.hpp"

namespace pi::agentd {

inline constexpr unsigned kMinimumNodeMajor = 22;

// The major version of the Node at `node`, or the reason it will not do.
std::expected<unsigned, std::string> check_node_version(const std::filesystem::path& node, const Timings& timings = {});

// The first suitable Node of the private copy, the child search path, nvm, mise and Volta.
std::expected<std::filesystem::path, std::string> find_node(const Timings& timings = {});

// The numbers of a version folder's name ("v22.3.0" -> 22, 3, 0); none when it is not a version.
std::optional<std::vector<unsigned long long>> node_version_candidate(const std::string& name);

}  // namespace pi::agentd
