#pragma once
// The coding control store: all durable state of the coding control API in one SQLite file. Principals
// with their token hashes, coding sessions and their aliases, every command with its payload and
// receipt, the event log and the pending interactions.
//
// The coding service opens one store at start-up and keeps it for the life of the process. Opening
// never fails as a call: a store whose database could not be opened is unavailable, and every
// operation then fails with the open's error text. Every operation runs synchronously on the calling
// thread under the store's one lock (blocking while SQLite works, up to the busy time-out when another
// process holds the file); a failure that escapes an operation while it holds the lock poisons it, and
// from then on every operation fails with "poisoned lock: another task failed inside". Failures are
// plain texts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/code/principal.hpp"
#include "store/code/receipt.hpp"
#include "store/code/result.hpp"
#include "store/code/session.hpp"

namespace store::code {

inline constexpr std::string_view kDatabaseFileName = "code-control.sqlite3";

struct Timings {
  std::chrono::milliseconds busy_timeout{5000};  // waiting on a database locked by another process
};

struct CodeStoreTestAccess;

class CodeStore {
 public:
  // Creates the folder (owner-only) and the file (0600, before SQLite opens it, so that its -wal and
  // -shm companions are owner-only too), applies the schema and its migration.
  static CodeStore open(const std::filesystem::path& database, Timings timings = {});

  CodeStore(CodeStore&&) noexcept;
  CodeStore& operator=(CodeStore&&) noexcept;
  ~CodeStore();

  // Principals. A token is kept only as its SHA-256 hash.
  Result<void> issue(const Principal& principal, std::string_view token) const;
  std::optional<Principal> authenticate(std::string_view token) const;  // every failure reads as none
  Result<std::optional<Principal>> principal(std::string_view id) const;
  Result<void> revoke(std::string_view id) const;

  // Command intake. `replay` answers the stored receipt of a repeated command, none for a new one, and
  // fails "command_id_conflict" when the id was used with another payload. `accept` stores a new
  // command in one transaction (with its session for a create command); when an earlier sending of the
  // same command id got in first, it stores nothing and answers as `replay` would.
  Result<std::optional<CommandReceipt>> replay(std::string_view principal, std::string_view command_id,
                                               const nlohmann::json& payload) const;
  Result<std::optional<CommandReceipt>> accept(std::string_view principal, const nlohmann::json& payload,
                                               const CommandReceipt& receipt,
                                               const std::optional<CodeSession>& created) const;
  Result<std::optional<CommandReceipt>> receipt(std::string_view principal, std::string_view command_id) const;

  // A command's life after intake.
  Result<bool> claim(std::string_view principal, const CommandReceipt& receipt) const;
  // Logs the command's outcome and sets the receipt's event_cursor to that event (only once it is stored).
  Result<void> finish(std::string_view principal, CommandReceipt& receipt) const;
  Result<std::optional<StoredCommand>> creation(std::string_view session_id) const;
  Result<std::vector<StoredCommand>> recover() const;
  Result<void> cancel_inputs(std::string_view session_id, std::uint64_t revision) const;
  Result<bool> pending_before(std::string_view session_id, std::uint64_t revision) const;

  // Sessions and the aliases between control and native session ids.
  Result<std::optional<CodeSession>> session(std::string_view id) const;
  Result<std::vector<CodeSession>> sessions(std::string_view principal, bool all_sessions) const;
  Result<void> status(std::string_view id, std::string_view status) const;
  Result<void> dispatch_run(std::string_view id, std::string_view run) const;
  Result<std::int64_t> native_revision(std::string_view id) const;
  Result<void> native_takeover(std::string_view id) const;
  Result<void> adopt(const CodeSession& session) const;
  Result<std::optional<std::string>> rekey(std::string_view old_native, std::string_view new_native) const;
  Result<std::string> native_id(std::string_view id) const;
  Result<std::string> control_id(std::string_view id) const;

  // The event log and the interactions derived from it.
  Result<std::int64_t> event(std::string_view session_id, std::string_view type, const nlohmann::json& payload) const;
  Result<nlohmann::json> events(std::string_view principal, bool all_sessions, std::int64_t after,
                                std::uint64_t limit) const;
  Result<std::int64_t> cursor() const;
  Result<nlohmann::json> interactions(std::string_view session_id) const;
  Result<void> interaction_done(std::string_view id, std::string_view status) const;
  Result<std::optional<std::string>> interaction_session(std::string_view id) const;

  // Runs `work` with the store's lock held and one transaction open, in which the operations that
  // `work` makes on this thread run: the writes of a busy moment reach the disk in one flush rather
  // than one each. An operation still stands or falls alone and answers as it would outside. Answers
  // the commit's failure, which undoes every operation of the batch; with the store unavailable, the
  // operations run unbatched and each meets the failure itself.
  Result<void> batch(const std::function<void()>& work) const;

 private:
  struct State;
  friend struct CodeStoreTestAccess;

  explicit CodeStore(std::unique_ptr<State> state);

  // Runs `work` with the connection after the common preamble: the lock taken (refused when poisoned)
  // and the store open (else the open error). Defined in locked.hpp for the operations' sources.
  template <class Work>
  auto locked(Work&& work) const;

  std::unique_ptr<State> state_;
};

}  // namespace store::code
