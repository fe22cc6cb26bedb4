/*
 * Derives a JSON table from the session list and a picture of the running processes, with one
 * entry per session id. status_table() first matches process working directories to sessions, then
 * asks for the running containers if some session has one, and computes each entry from those
 * sets. table_entry() and take_status() are the reading side, which copies an entry back into a
 * session's metadata. Sessions without a usable id are skipped.
 */
#include "relay/state/status_table.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json/members.hpp"
#include "core/session.hpp"

namespace relay::state {

namespace {

using base::json::flag_or;
using base::json::text_or_empty;
using core::session::SessionStatus;
using nlohmann::json;

// The session id: "id" when present, else "sessionId"; none when the chosen member is not a string.
std::optional<std::string> session_id(const json& session) {
  auto member = session.find("id");
  if (member == session.end()) member = session.find("sessionId");
  if (member == session.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// Signed integers as they are, unsigned ones that fit; anything else reads as 0.
std::int64_t updated_unix_ms(const json& session) {
  auto member = session.find("updatedUnixMs");
  if (member == session.end()) return 0;
  // is_number_integer() is true for unsigned values too, so this test has to come first; otherwise
  // a value beyond the signed range would be converted instead of read as 0.
  if (member->is_number_unsigned()) {
    auto value = member->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(value)
               : 0;
  }
  if (member->is_number_integer()) return member->get<std::int64_t>();
  return 0;
}

// Overflow needs operands of opposite sign, so the sign of b tells the direction: 0 minus the
// smallest value gives the largest.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A container of the session runs under its own name, or under that name with "-c" and a number
// (a restarted copy).
bool container_runs(const std::string& name, const std::set<std::string>& running) {
  // For the name "web", "web" and "web-c2" match, while "web-c", "web-cx" and "web2" do not.
  return std::ranges::any_of(running, [&](std::string_view candidate) {
    if (!candidate.starts_with(name)) return false;
    auto rest = candidate.substr(name.size());
    if (rest.empty()) return true;
    if (!rest.starts_with("-c") || rest.size() == 2) return false;
    return std::ranges::all_of(rest.substr(2), [](char c) { return c >= '0' && c <= '9'; });
  });
}

// Lets status_table() skip the container listing when no session could use it.
bool has_container_object(const json& sessions) {
  return std::ranges::any_of(sessions, [](const json& session) {
    if (!session.is_object()) return false;
    auto member = session.find("container");
    return member != session.end() && member->is_object();
  });
}

// Holds references only, so the inputs and both sets must outlive it, as they do in
// status_table().
struct Context {
  const StatusInputs& inputs;
  const std::set<std::string>& outside;
  const std::set<std::string>& containers;
};

// Evidence of a run is tried in order: a matching process or container, then the relay's own busy
// or working mark, then the legacy check.
std::optional<std::pair<std::string, json>> session_status_entry(const json& session, const Context& context) {
  if (!session.is_object()) return std::nullopt;
  auto id = session_id(session);
  if (!id) return std::nullopt;
  const auto& inputs = context.inputs;
  bool managed = inputs.managed.contains(*id);
  // Without an "open" member, being managed counts as open. A session that is not open is not
  // busy, whatever its flag says.
  bool open = flag_or(session, "open", managed);
  bool busy = open && flag_or(session, "busy", false);
  bool working_chat = inputs.working.contains(*id);

  bool running = false;
  bool external = false;
  auto container = session.find("container");
  std::optional<core::session::ContainerInfo> info;
  if (container != session.end()) {
    if (auto read = core::session::ContainerInfo::deserialize(*container)) info = std::move(*read);
  }
  if (inputs.processes.session_files.contains(std::filesystem::path(text_or_empty(session, "path"))) ||
      (info && container_runs(info->name, context.containers)) || context.outside.contains(*id)) {
    running = true;
    // Depends on `busy` alone, so a chat in inputs.working can be external as well.
    external = !busy;
  } else if (busy || working_chat) {
    running = true;
  } else if (inputs.legacy_running) {
    running = inputs.legacy_running(*id);
  }

  SessionStatus status = SessionStatus::idle;
  if (running) {
    status = SessionStatus::running;
  } else if (saturating_sub(inputs.now_unix_ms, updated_unix_ms(session)) < kActiveWindowMs) {
    status = SessionStatus::active;
  }
  bool turn_open = flag_or(session, "turnOpen", false);
  // An open turn counts only for an external session; otherwise the busy and working marks decide.
  bool working = busy || working_chat || (external && turn_open);

  json entry = {{"status", core::session::to_value(status)}, {"managed", managed}, {"working", working}};
  // Written only when true; sessions() reads a missing member as false.
  if (external) entry["external"] = true;
  return std::pair{std::move(*id), std::move(entry)};
}

}  // namespace

std::string canonical_path(const std::string& path) {
  // The system call would stop at the NUL and resolve a shorter, different path.
  if (path.find('\0') != std::string::npos) return path;
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  // A path that cannot be resolved is compared by its spelling.
  return error ? path : resolved.string();
}

// Failures are remembered too, so many sessions in one folder cost one resolution per spelling.
const std::string& CanonicalPaths::operator()(const std::string& path) {
  auto found = memo_.find(path);
  if (found == memo_.end()) found = memo_.emplace(path, canonical_path(path)).first;
  return found->second;
}

// A process shows only its folder, so matching goes by count: n processes in a folder mark up to n
// of its sessions. With two processes and three closed sessions updated at 30, 20 and 10, the
// first two are marked.
std::set<std::string> outside_sessions(const json& sessions, const std::set<std::string>& managed,
                                       const store::ProcessSnapshot& processes, CanonicalPaths& canonical) {
  std::map<std::string, std::size_t> weights;
  for (const auto& cwd : processes.cwds) {
    auto count = processes.cwd_counts.find(cwd);
    // Added up, because two spellings may resolve to one folder. A cwd with no count, or a count
    // of 0, weighs 1.
    weights[canonical(cwd)] += count == processes.cwd_counts.end() ? 1 : std::max<std::size_t>(count->second, 1);
  }

  struct Candidate {
    bool open;
    std::int64_t updated;
    std::string id;
  };
  std::map<std::string, std::vector<Candidate>> groups;
  if (sessions.is_array()) {
    for (const auto& session : sessions) {
      if (!session.is_object()) continue;
      auto cwd = session.find("cwd");
      if (cwd == session.end() || !cwd->is_string()) continue;
      auto id = session_id(session);
      if (!id) continue;
      const auto& folder = canonical(cwd->get<std::string>());
      if (!weights.contains(folder)) continue;
      groups[folder].push_back({flag_or(session, "open", managed.contains(*id)), updated_unix_ms(session), *id});
    }
  }

  std::set<std::string> outside;
  for (auto& [folder, group] : groups) {
    // Sessions that are not open come first, then the most recently updated; ties keep the order
    // of the list.
    std::ranges::stable_sort(group, [](const Candidate& a, const Candidate& b) {
      if (a.open != b.open) return !a.open;
      return a.updated > b.updated;
    });
    // With more processes than sessions, the whole group is marked.
    auto n = std::min(weights[folder], group.size());
    for (std::size_t i = 0; i < n; ++i) outside.insert(group[i].id);
  }
  return outside;
}

json status_table(const StatusInputs& inputs) {
  // The reference extends the life of the temporary this expression yields, so `sessions` lasts to
  // the end of the function.
  const json& sessions = inputs.sessions.is_array() ? inputs.sessions : json::array();
  CanonicalPaths canonical;
  auto outside = outside_sessions(sessions, inputs.managed, inputs.processes, canonical);
  std::set<std::string> containers;
  if (inputs.containers && has_container_object(sessions)) containers = inputs.containers();

  Context context{inputs, outside, containers};
  json table = json::object();
  for (const auto& session : sessions) {
    // When two sessions share an id, the later entry replaces the earlier.
    if (auto entry = session_status_entry(session, context)) table[entry->first] = std::move(entry->second);
  }
  return table;
}

// The pointer leads into `table`, so it is good only while that object lives and is not changed.
const json* table_entry(const json& table, const std::string& session_id) {
  if (!table.is_object()) return nullptr;
  const auto found = table.find(session_id);
  return found != table.end() && found->is_object() ? &*found : nullptr;
}

// Overwrites both members: an unreadable status becomes idle and a missing "managed" becomes
// false. `working` and `external` are left to the caller.
void take_status(core::session::SessionMeta& meta, const json& entry) {
  meta.status = SessionStatus::idle;
  if (const auto status = entry.find("status"); status != entry.end()) {
    if (auto read = core::session::deserialize_status(*status)) meta.status = *read;
  }
  meta.managed = flag_or(entry, "managed", false);
}

}  // namespace relay::state
