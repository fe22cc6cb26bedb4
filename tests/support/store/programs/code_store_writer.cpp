// Takes in and finishes commands on one session of a coding control store, one after another, until it
// is killed, and reports each receipt on standard output once the store has answered: "accepted TEXT"
// after intake, "finished TEXT" after completion, TEXT being the receipt as the store writes it.
//
//   code_store_writer DATABASE PRINCIPAL SESSION
#include <unistd.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "store/code/store.hpp"

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& text) {
  std::fprintf(stderr, "code_store_writer: %s: %s\n", what.c_str(), text.c_str());
  std::_Exit(1);
}

void report(const std::string& kind, const store::code::CommandReceipt& receipt) {
  const std::string line = kind + " " + store::code::to_text(receipt) + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) fail("report", kind);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage", "code_store_writer DATABASE PRINCIPAL SESSION");
  const std::string principal = argv[2];
  const std::string session = argv[3];
  const auto store = store::code::CodeStore::open(argv[1]);
  for (;;) {
    const auto row = store.session(session);
    if (!row || !*row) fail("session", row ? "missing" : row.error());
    const auto revision = static_cast<std::uint64_t>((*row)->revision) + 1;
    const std::string n = std::to_string(revision);
    const nlohmann::json payload = {{"action", "prompt"}, {"session_id", session}, {"text", "input " + n}};
    if (auto earlier = store.replay(principal, "c" + n, payload); !earlier || *earlier) fail("replay", "c" + n);
    const auto cursor = store.cursor();
    if (!cursor) fail("cursor", cursor.error());
    store::code::CommandReceipt receipt{"c" + n, session, "d", "run-" + n, "accepted", nullptr, *cursor, revision};
    if (auto accepted = store.accept(principal, payload, receipt, std::nullopt); !accepted || *accepted) {
      fail("accept", accepted ? "answered as a repeat" : accepted.error());
    }
    report("accepted", receipt);
    receipt.status = "applied";
    receipt.result = {{"n", revision}};
    if (auto finished = store.finish(principal, receipt); !finished) fail("finish", finished.error());
    report("finished", receipt);
  }
}
