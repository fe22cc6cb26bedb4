#pragma once
// Open work as a stopped service leaves it in the store, for the recovery to settle.
#include <string>

#include <nlohmann/json.hpp>

#include "store/code/store.hpp"

namespace code_test {

inline store::code::CommandReceipt accepted_receipt(const std::string& command_id, const std::string& session,
                                                   std::uint64_t revision) {
  store::code::CommandReceipt receipt;
  receipt.command_id = command_id;
  receipt.session_id = session;
  receipt.run_id = "r";
  receipt.status = "accepted";
  receipt.revision = revision;
  return receipt;
}

inline store::code::CodeSession session_row(const std::string& id, const std::string& principal, const std::string& cwd,
                                            const std::string& status) {
  store::code::CodeSession row;
  row.id = id;
  row.principal = principal;
  row.cwd = cwd;
  row.status = status;
  row.revision = 1;
  row.run = "r";
  return row;
}

struct OpenWork {
  const store::code::CodeStore& store;
  std::string principal;
  std::string cwd;

  // A session row with the status, created by a command that was applied.
  void session(const std::string& id, const std::string& status) {
    const nlohmann::json payload = {{"command_id", "create-" + id}, {"cwd", cwd}, {"text", ""}};
    auto receipt = accepted_receipt("create-" + id, id, 1);
    (void)store.accept(principal, payload, receipt, session_row(id, principal, cwd, status));
    receipt.status = "applied";
    (void)store.finish(principal, receipt);
    (void)store.status(id, status);
  }

  // A command on the session, left "accepted", or "dispatching" when `claimed`.
  void command(const std::string& session, const std::string& id, std::uint64_t revision, bool claimed,
               nlohmann::json payload = nullptr) {
    if (payload.is_null()) payload = {{"command_id", id}, {"action", "prompt"}, {"text", "go"}, {"session_id", session}};
    auto receipt = accepted_receipt(id, session, revision);
    (void)store.accept(principal, payload, receipt, std::nullopt);
    if (!claimed) return;
    receipt.status = "dispatching";
    (void)store.claim(principal, receipt);
  }

  // A create command left "dispatching", with its session row.
  void dispatching_creation(const std::string& session, const std::string& id, const std::string& text) {
    const nlohmann::json payload = {{"command_id", id}, {"cwd", cwd}, {"text", text}};
    auto receipt = accepted_receipt(id, session, 1);
    (void)store.accept(principal, payload, receipt, session_row(session, principal, cwd, "accepted"));
    receipt.status = "dispatching";
    (void)store.claim(principal, receipt);
  }
};

}  // namespace code_test
