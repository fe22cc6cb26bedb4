/*
 * Inserts one row into code_events on the caller's connection, taking no lock and opening no
 * transaction of its own, so the caller decides what is committed together with the event.
 */
#include "store/code/event_log.hpp"

#include <chrono>
#include <string>

#include "base/try.hpp"
#include "store/code/sqlite/database.hpp"
#include "store/code/sqlite/statement.hpp"

namespace store::code {

Result<std::int64_t> append_event(sqlite::Database& database, std::string_view session, std::string_view run,
                                  std::string_view type, std::string_view payload_text) {
  constexpr std::string_view kAppend =
      "INSERT INTO code_events(session,run,type,payload,created_at) VALUES(?1,?2,?3,?4,?5)";
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string created_at = std::to_string(now.count());
  TRY(sqlite::Statement::execute(database, kAppend, {session, run, type, payload_text, created_at}));
  // seq is the INTEGER PRIMARY KEY and thus the rowid; another insert on this connection would
  // replace this value.
  return database.last_insert_rowid();
}

}  // namespace store::code
