/*
 * Runs ps, lsof and a container tool and reduces what they print to sets and counts. A probe takes
 * one ps listing, finds the external and the nested agents in that same text so that their pids
 * agree, then runs lsof once for each external agent. A tool that gives no output leaves its part
 * of the result empty.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "store/processes.hpp"
#include "store/tool_output.hpp"

namespace store {
namespace {

// Each line of the text, without its line break and a carriage return before it.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
  }
}

}  // namespace

SystemProbe::SystemProbe(ProbeSettings settings) : settings_(std::move(settings)) {}

std::string SystemProbe::describe() const { return "SystemProbe"; }

std::vector<std::string> SystemProbe::working_folders(std::uint32_t pid) const {
  // "-a" makes lsof join the conditions; without it, it would list files that match either the pid
  // or the cwd selection. "-Fn" puts each name on a line of its own after the letter n.
  const auto output = tools::output_of(settings_.lsof, {"-a", "-p", std::to_string(pid), "-d", "cwd", "-Fn"},
                                       settings_.tool_deadline);
  std::vector<std::string> folders;
  if (!output) return folders;
  for_each_line(base::text::decode_utf8_lossy(*output), [&](std::string_view line) {
    // "n/Users/ann/src" gives "/Users/ann/src"; lines for other fields and names that are not
    // absolute paths are passed over.
    if (line.starts_with("n/")) folders.emplace_back(line.substr(1));
  });
  return folders;
}

ProcessSnapshot SystemProbe::probe() {
  ProcessSnapshot snapshot;
  const auto output = tools::output_of(settings_.ps, {"-axo", "pid=,ppid=,command="}, settings_.tool_deadline);
  if (!output) return snapshot;
  const std::string table = base::text::decode_utf8_lossy(*output);
  const auto nested = processes::nested_pis(table);
  for (const auto& [pid, sessions] : processes::external_pis(table, std::uint32_t(::getpid()))) {
    snapshot.session_files.insert(sessions.begin(), sessions.end());
    for (const auto& folder : working_folders(pid)) {
      // An agent started by another agent adds its folder to cwds but not to the count: a pair of
      // them in one folder counts as 1.
      if (!nested.contains(pid)) ++snapshot.cwd_counts[folder];
      snapshot.cwds.insert(folder);
    }
  }
  return snapshot;
}

std::set<std::string> SystemProbe::containers() {
  std::set<std::string> names;
  const auto tool = processes::docker_binary(settings_.container_tools);
  if (!tool) return names;
  const auto output = tools::output_of(*tool, {"ps", "--format", "{{.Names}}"}, settings_.tool_deadline);
  if (!output) return names;
  for_each_line(base::text::decode_utf8_lossy(*output), [&](std::string_view line) {
    const auto name = base::text::trim_white_space(line);
    if (!name.empty()) names.emplace(name);
  });
  return names;
}

namespace processes {

std::optional<std::filesystem::path> docker_binary() { return docker_binary(ProbeSettings{}.container_tools); }

std::optional<std::filesystem::path> docker_binary(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    struct stat info {};
    // stat follows links, so a link whose target is gone is passed over and the next candidate is
    // tried.
    if (::stat(candidate.c_str(), &info) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace processes
}  // namespace store
