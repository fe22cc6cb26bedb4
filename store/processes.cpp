/*
 * Turns the text of a ps listing into answers about Pi agents: which ones run beneath another
 * agent, and which ones neither this process nor an agent daemon started. Both public functions
 * parse the text afresh into pid, parent pid and command, build a map from pid to parent, and
 * climb that map with has_ancestor. They differ in the ancestors that end the climb: other agents
 * for nested_pis, this process or a daemon for external_pis. Nothing is kept between calls.
 */
#include "store/processes.hpp"

#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace store::processes {
namespace {

// Ancestor walks stop after this many steps, so a damaged table with a cycle cannot hold the probe.
constexpr int kMostAncestorSteps = 64;

struct ProcessLine {
  std::uint32_t pid;
  std::uint32_t ppid;
  // A view into the text given to parse_lines, so a ProcessLine must not outlive that text.
  std::string_view command;
};

// The words of a text, split at Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    // decode_next moves pos past the character, so its start is kept to end the word before the
    // white space and not after it.
    const std::size_t here = pos;
    const bool blank = base::text::is_white_space(base::text::decode_next(text, pos));
    if (blank && start != std::string_view::npos) {
      words.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = here;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// The first word of the text and what follows it (the rest starts with white space, or is empty).
std::pair<std::string_view, std::string_view> split_first_word(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t here = pos;
    if (base::text::is_white_space(base::text::decode_next(text, pos))) return {text.substr(0, here), text.substr(here)};
  }
  return {text, {}};
}

// Decimal with an optional leading "+", fitting 32 bits.
std::optional<std::uint32_t> parse_pid(std::string_view word) {
  // from_chars refuses a plus sign, so one is taken off here: "+12" gives 12, while "++12" still
  // fails.
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // Requiring the end of the word refuses "12a", which from_chars alone would read as 12;
  // 4294967296 fails with a range error.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Cuts "  501   1 node a.mjs" into 501, 1 and "node a.mjs"; white space inside the command stays
// as it was. A line whose first two words are not both numbers, such as a blank one, is dropped
// without a sign.
std::vector<ProcessLine> parse_lines(std::string_view output) {
  std::vector<ProcessLine> lines;
  while (!output.empty()) {
    const auto newline = output.find('\n');
    std::string_view line = output.substr(0, newline);
    output = newline == std::string_view::npos ? std::string_view() : output.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::text::trim_white_space(line);
    const auto [pid_word, after_pid] = split_first_word(line);
    const auto [ppid_word, after_ppid] = split_first_word(base::text::trim_white_space(after_pid));
    const auto pid = parse_pid(pid_word);
    const auto ppid = parse_pid(ppid_word);
    if (!pid || !ppid) continue;
    lines.push_back({*pid, *ppid, base::text::trim_white_space(after_ppid)});
  }
  return lines;
}

// The blank after "/bin/pi " keeps longer program names out: "/usr/bin/pip install" does not
// match, "/opt/homebrew/bin/pi --session a" does.
bool is_pi_agent(std::string_view command) {
  return command == "pi" || command == "pi-rpc" || command.find("pi-coding-agent/dist/cli.js") != std::string_view::npos ||
         command.find("/.local/bin/pi ") != std::string_view::npos || command.find("/bin/pi ") != std::string_view::npos;
}

// Needs all three signs: node as the first word, the agentd.mjs script and a "--socket" word. The
// last two may stand anywhere and in either order.
bool is_agent_daemon(std::string_view command) {
  const auto words = words_of(command);
  if (words.empty() || !(words.front() == "node" || words.front().ends_with("/node"))) return false;
  bool script = false;
  bool socket = false;
  for (const auto word : words) {
    script = script || word == "agentd.mjs" || word.ends_with("/agentd.mjs");
    socket = socket || word == "--socket";
  }
  return script && socket;
}

using ParentMap = std::unordered_map<std::uint32_t, std::uint32_t>;

ParentMap parents_of(const std::vector<ProcessLine>& lines) {
  ParentMap parents;
  for (const auto& line : lines) parents[line.pid] = line.ppid;
  return parents;
}

// Walks up from `pid` and answers whether an ancestor satisfies `stop_at`.
template <class Predicate>
bool has_ancestor(const ParentMap& parents, std::uint32_t pid, Predicate&& stop_at) {
  std::uint32_t current = pid;
  for (int step = 0; step < kMostAncestorSteps; ++step) {
    const auto found = parents.find(current);
    if (found == parents.end()) return false;
    const std::uint32_t parent = found->second;
    // Pids 0 and 1 end the climb before stop_at sees them. With 30 under 20, 20 under 10 and 10
    // under 1, a climb from 30 tests 20 and 10, then gives false.
    if (parent < 2 || parent == current) return false;
    if (stop_at(parent)) return true;
    current = parent;
  }
  return false;
}

std::vector<std::filesystem::path> session_paths(std::string_view command) {
  std::error_code error;
  const auto here = std::filesystem::current_path(error);
  const auto words = words_of(command);
  std::vector<std::filesystem::path> paths;
  // Stops one word early because each "--session" needs a value after it; one at the very end
  // names nothing.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] != "--session") continue;
    const std::filesystem::path value(words[i + 1]);
    paths.push_back(words[i + 1].starts_with('/') || error ? value : here / value);
  }
  return paths;
}

}  // namespace

std::set<std::uint32_t> nested_pis(std::string_view ps_output) {
  const auto lines = parse_lines(ps_output);
  const auto parents = parents_of(lines);
  std::unordered_set<std::uint32_t> agents;
  // Every agent is collected before the first climb, since a child may be listed ahead of its
  // parent.
  for (const auto& line : lines) {
    if (is_pi_agent(line.command)) agents.insert(line.pid);
  }
  std::set<std::uint32_t> nested;
  for (const std::uint32_t agent : agents) {
    if (has_ancestor(parents, agent, [&](std::uint32_t pid) { return agents.contains(pid); })) nested.insert(agent);
  }
  return nested;
}

std::vector<std::pair<std::uint32_t, std::vector<std::filesystem::path>>> external_pis(std::string_view ps_output,
                                                                                       std::uint32_t own_pid) {
  const auto lines = parse_lines(ps_output);
  const auto parents = parents_of(lines);
  std::unordered_set<std::uint32_t> daemons;
  for (const auto& line : lines) {
    if (is_agent_daemon(line.command)) daemons.insert(line.pid);
  }
  // Used twice below: to leave out the process itself, and to leave out whatever runs beneath it.
  // An agent beneath another external agent is still reported; nested_pis tells those apart.
  const auto started_here = [&](std::uint32_t pid) { return pid == own_pid || daemons.contains(pid); };
  std::vector<std::pair<std::uint32_t, std::vector<std::filesystem::path>>> found;
  for (const auto& line : lines) {
    if (started_here(line.pid) || !is_pi_agent(line.command)) continue;
    if (has_ancestor(parents, line.pid, started_here)) continue;
    found.emplace_back(line.pid, session_paths(line.command));
  }
  return found;
}

}  // namespace store::processes
