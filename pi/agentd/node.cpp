/*
 * Finds a Node binary that is new enough to run the daemon. node_candidates lists possible paths
 * in order of preference, with the version folders of nvm and mise sorted by
 * node_version_candidate. find_node runs each existing candidate through check_node_version and
 * stops at the first that passes, so order counts for more than version: an accepted node on the
 * search path wins over a newer one under nvm.
 */
#include "pi/agentd/node.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

#include "base/env/home.hpp"
#include "base/env/search_path.hpp"
#include "base/os_error.hpp"
#include "base/process/run.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "pi/paths.hpp"

namespace pi::agentd {

namespace fs = std::filesystem;

namespace {

std::optional<unsigned long long> unsigned_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned long long digit = static_cast<unsigned long long>(c - '0');
    // Tests for overflow before multiplying. With a 64-bit type, 1844674407370955161 can still
    // take a final 5, which gives the largest value, but not a 6.
    if (value > (~0ULL - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The version folders of one manager, newest first; equal versions keep the listing's order.
std::vector<fs::path> version_folders(const fs::path& root) {
  std::vector<std::pair<std::vector<unsigned long long>, fs::path>> versions;
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return {};
  for (const auto& entry : entries) {
    // Folders whose names are not plain version numbers are skipped, and whether bin/node exists
    // is left to find_node.
    if (auto numbers = node_version_candidate(entry.path().filename().string()))
      versions.emplace_back(std::move(*numbers), entry.path() / "bin/node");
  }
  // Vectors compare number by number, so 22.10.0 sorts ahead of 22.9.3, which a comparison of the
  // names as text would reverse.
  std::stable_sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> paths;
  for (auto& [numbers, path] : versions) paths.push_back(std::move(path));
  return paths;
}

std::vector<fs::path> node_candidates() {
  const auto home = base::env::home_directory();
  const char* data = std::getenv("XDG_DATA_HOME");
  std::optional<fs::path> data_home;
  // A relative or empty XDG_DATA_HOME is ignored in favour of the home folder's default. Without a
  // home folder either, the candidates based on it are left out.
  if (data != nullptr && *data == '/') {
    data_home = fs::path(data);
  } else if (home) {
    data_home = *home / ".local/share";
  }

  std::vector<fs::path> candidates;
  if (data_home) candidates.push_back(*data_home / "pi-node/current/bin/node");
  for (const auto& folder : base::env::search_folders(pi::paths::child_search_path()))
    candidates.push_back(folder / "node");
  if (home) {
    for (auto& path : version_folders(*home / ".nvm/versions/node")) candidates.push_back(std::move(path));
  }
  if (data_home) {
    for (auto& path : version_folders(*data_home / "mise/installs/node")) candidates.push_back(std::move(path));
  }
  if (home) candidates.push_back(*home / ".volta/bin/node");

  std::vector<fs::path> unique;
  // The first occurrence keeps its place. Paths are compared as written, so two links to one
  // binary both stay.
  for (auto& candidate : candidates)
    if (std::find(unique.begin(), unique.end(), candidate) == unique.end()) unique.push_back(std::move(candidate));
  return unique;
}

}  // namespace

// Splits a name at its dots: v22.3.1 gives {22, 3, 1}. Each piece must be a number, so 22. and
// 20.0.0-rc.1 give nothing.
std::optional<std::vector<unsigned long long>> node_version_candidate(const std::string& name) {
  std::string_view rest = name;
  while (rest.starts_with('v')) rest.remove_prefix(1);
  std::vector<unsigned long long> numbers;
  while (true) {
    const auto dot = rest.find('.');
    auto number = unsigned_number(rest.substr(0, dot));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (dot == std::string_view::npos) return numbers;
    rest.remove_prefix(dot + 1);
  }
}

std::expected<unsigned, std::string> check_node_version(const fs::path& node, const Timings& timings) {
  base::process::Command command;
  command.program = node;
  command.arguments = {"--version"};
  command.environment = pi::paths::child_environment();
  auto ran = base::process::run(command, {.timeout = timings.node_version, .output = 4096});
  if (!ran) {
    // Only a program that could not be started has a system error to show; other failures of the
    // run share one general text.
    if (ran.error().kind == base::process::RunFailure::Kind::start)
      return std::unexpected(fmt::format("agentd node {}: {}", node.string(), base::os_error_text(ran.error().error)));
    return std::unexpected(fmt::format("agentd node {}: --version failed", node.string()));
  }
  if (!ran->status.success()) return std::unexpected(fmt::format("agentd node {}: --version failed", node.string()));
  const std::string output(base::text::trim_white_space(base::text::decode_utf8_lossy(ran->out)));
  if (output.starts_with('v')) {
    // For v22.3.0 the dot is at index 3, so two characters from index 1 give 22. Without a dot the
    // count runs past the end and substr takes the whole rest.
    const std::string_view digits = std::string_view(output).substr(1, output.find('.') - 1);
    // A major number beyond the range of unsigned is capped by the return below instead of
    // wrapping to a small one.
    if (auto major = unsigned_number(digits); major && *major >= kMinimumNodeMajor)
      return static_cast<unsigned>(std::min<unsigned long long>(*major, ~0U));
  }
  return std::unexpected(
      fmt::format("agentd requires Node {} or newer (found {} at {})", kMinimumNodeMajor, output, node.string()));
}

std::expected<fs::path, std::string> find_node(const Timings& timings) {
  std::vector<std::string> failures;
  for (const auto& candidate : node_candidates()) {
    std::error_code error;
    // status follows symbolic links, so a link to a binary counts. Missing paths are passed over
    // without a failure, which keeps the final message to binaries that exist.
    if (!fs::is_regular_file(fs::status(candidate, error))) continue;
    auto checked = check_node_version(candidate, timings);
    if (checked) return candidate;
    failures.push_back(std::move(checked.error()));
  }
  // No failures means that no candidate was a regular file; otherwise the caller gets the reason
  // for each rejected binary, joined by semicolons.
  if (failures.empty())
    return std::unexpected(fmt::format(
        "agentd needs Node {} or newer and found none (looked in ~/.local/bin, Homebrew, nvm, mise and Volta)",
        kMinimumNodeMajor));
  std::string joined;
  for (const auto& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
  return std::unexpected(joined);
}

}  // namespace pi::agentd
