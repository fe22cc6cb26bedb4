#pragma once
// The session-status table: for every session of the directory, whether it runs now (in the agent
// daemon, in a Pi process started outside it, in a container or on a previous-version agent), was
// active a moment ago or is idle, whether the session manager manages it, whether a turn is being
// worked on, and whether it runs outside the daemon. Everything the table rests on is handed in, so
// the computation itself touches nothing but the file system's link resolution.
//
//   {"C1": {"managed": true, "status": "running", "working": true},
//    "C2": {"external": true, "managed": false, "status": "running", "working": false}}
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "store/processes.hpp"

namespace relay::state {

// A session updated less than this long ago counts as active.
inline constexpr std::int64_t kActiveWindowMs = 12'000;

// The real path of a working folder (links and relative parts resolved), or the text itself when it
// cannot be resolved.
std::string canonical_path(const std::string& path);

// canonical_path, each text resolved once for the life of the object (one table computation).
class CanonicalPaths {
 public:
  const std::string& operator()(const std::string& path);

 private:
  std::unordered_map<std::string, std::string> memo_;
};

struct StatusInputs {
  nlohmann::json sessions = nlohmann::json::array();  // the directory's "sessions" elements
  std::set<std::string> managed;                      // ids the session manager manages
  store::ProcessSnapshot processes;                   // outside Pi processes
  // The names of the running containers; asked at most once, and only when a session has a container.
  std::function<std::set<std::string>()> containers;
  std::set<std::string> working;  // chats a live event reported working
  std::int64_t now_unix_ms = 0;
  // Whether a previous-version agent runs the session.
  std::function<bool(const std::string&)> legacy_running;
};

// The ids taken to belong to outside Pi processes: per working folder, as many of its sessions as
// there are outside processes there, closed ones first, most recently updated first.
std::set<std::string> outside_sessions(const nlohmann::json& sessions, const std::set<std::string>& managed,
                                       const store::ProcessSnapshot& processes, CanonicalPaths& canonical);

// The table, an object from session id to status entry; an id listed twice takes its later element.
nlohmann::json status_table(const StatusInputs& inputs);

// The table's entry for the session; none when it has no object for it.
const nlohmann::json* table_entry(const nlohmann::json& table, const std::string& session_id);
// What a session list or transcript takes from an entry: its "status" (idle when missing or unknown)
// and "managed" (false unless true).
void take_status(core::session::SessionMeta& meta, const nlohmann::json& entry);

}  // namespace relay::state
