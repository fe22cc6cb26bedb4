/*
 * Writes the sync notes as JSON and reads them back. Failure never reaches the caller: reading
 * falls back to default notes and writing only logs.
 */
#include "relay/account/notes.hpp"

#include <nlohmann/json.hpp>

#include "base/fs/read_file.hpp"
#include "base/json/write.hpp"
#include "base/log.hpp"
#include "store/atomic.hpp"

namespace relay::account {

std::string notes_text(const Notes& notes) {
  // The ordered type keeps members in insertion order; the plain json type would sort them by
  // name.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!notes.email.empty()) out["email"] = notes.email;
  if (!notes.last_sync.empty()) out["lastSync"] = notes.last_sync;
  if (!notes.error.empty()) out["error"] = notes.error;
  // Written even when zero, unlike the members around it.
  out["machines"] = notes.machines;
  if (!notes.seen.empty()) {
    nlohmann::ordered_json seen = nlohmann::ordered_json::object();
    for (const auto& [id, at] : notes.seen) seen[id] = at;
    out["seen"] = std::move(seen);
  }
  return base::json::dump_indented(out);
}

Notes read_notes(const std::filesystem::path& path) {
  const auto text = base::fs::read_file(path);
  if (!text) return {};
  auto notes = core::read::from_text<Notes>(*text);
  if (!notes) return {};
  return std::move(*notes);
}

void write_notes(const std::filesystem::path& path, const Notes& notes) {
  // The text replaces the file atomically, so a reader does not meet a half-written one.
  auto written = store::atomic::write_atomic(path, notes_text(notes), "account-", ".json", "write account notes");
  if (!written) base::log::get("account")->warn("{}", written.error().message());
}

}  // namespace relay::account
