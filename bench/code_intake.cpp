// Command intake of the coding control store against the bare cost of SQLite: on fresh database files
// with the store's schema and pragmas, (a) raw INSERTs of rows the size of a command row, one
// transaction each, and (b) replay + accept of commands on one session, one transaction each as the
// store does. Both run in alternating blocks so that both meet the same disk. Then (c) the whole
// intake as clients see it: POST sessions/{id}/commands over a Unix socket, a few clients at once,
// each accepted command's task running beside them (with no agent daemon, so each ends failed). A
// command that loses a revision race to another client is answered 409 and sent again, as a client would.
//
//   code_intake FOLDER [COMMANDS]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/code_api_intake.hpp"
#include "store/code/canonical.hpp"
#include "store/code/schema.hpp"
#include "store/code/sqlite/database.hpp"
#include "store/code/store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using store::code::CodeStore;
using store::code::CommandReceipt;

constexpr int kBlock = 100;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "code_intake: %s\n", what.c_str());
  std::exit(1);
}

nlohmann::json payload_of(int n) {
  return {{"action", "prompt"}, {"command_id", bench::numbered("c", n)}, {"session_id", "s"},
          {"text", bench::numbered("please look at the failing test in the parser and tell me why ", n)}};
}

CommandReceipt receipt_of(int n) {
  return {bench::numbered("c", n), "s", "delegation", bench::numbered("run-", n), "accepted", nullptr, 0,
          static_cast<std::uint64_t>(n)};
}

// (a): the same table, the same row sizes, one prepared statement, BEGIN / INSERT / COMMIT per row.
class RawInserts {
 public:
  explicit RawInserts(const std::filesystem::path& path) {
    auto database = store::code::sqlite::Database::open(path, std::chrono::milliseconds(5000));
    if (!database) fail(database.error());
    database_.emplace(std::move(*database));
    if (auto schema = store::code::apply_schema(*database_); !schema) fail(schema.error());
    const char* sql = "INSERT INTO code_commands VALUES(?1,?2,?3,?4,?5,?6)";
    if (sqlite3_prepare_v2(database_->handle(), sql, -1, &insert_, nullptr) != SQLITE_OK) fail(database_->error_text());
  }
  ~RawInserts() { sqlite3_finalize(insert_); }

  void run(int n) {
    const std::string payload = store::code::canonical_text(payload_of(n));
    const std::string hash = store::code::payload_hash(payload);
    const auto receipt = receipt_of(n);
    const std::string receipt_text = to_text(receipt);
    exec("BEGIN DEFERRED");
    sqlite3_bind_text(insert_, 1, "p", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 2, receipt.command_id.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 3, hash.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 4, payload.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 5, receipt_text.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 6, "accepted", -1, SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) fail(database_->error_text());
    sqlite3_reset(insert_);
    exec("COMMIT");
  }

 private:
  void exec(const char* sql) {
    if (auto done = database_->execute(sql); !done) fail(done.error());
  }
  std::optional<store::code::sqlite::Database> database_;
  sqlite3_stmt* insert_ = nullptr;
};

// (b): the store's own intake, as the coding API calls it.
class StoreIntake {
 public:
  explicit StoreIntake(const std::filesystem::path& path) : store_(CodeStore::open(path)) {
    if (auto issued = store_.issue({"p", "bench", {"*"}, {"/"}, false}, "token"); !issued) fail(issued.error());
    if (auto adopted = store_.adopt({"s", "p", "delegation", "/w", "bench", "idle", 0, ""}); !adopted) {
      fail(adopted.error());
    }
  }

  void run(int n) {
    const auto payload = payload_of(n);
    const auto receipt = receipt_of(n);
    auto replayed = store_.replay("p", receipt.command_id, payload);
    if (!replayed || *replayed) fail("replay of c" + std::to_string(n));
    auto accepted = store_.accept("p", payload, receipt, std::nullopt);
    if (!accepted || *accepted) fail(accepted ? "accept answered a repeat" : accepted.error());
  }

 private:
  CodeStore store_;
};

struct Figures {
  double per_second;
  double p50_ms;
  double p99_ms;
};

Figures figures(std::vector<double> latencies_ms) {
  double total = 0;
  for (double latency : latencies_ms) total += latency;
  std::ranges::sort(latencies_ms);
  auto at = [&](double share) { return latencies_ms[static_cast<std::size_t>(share * (latencies_ms.size() - 1))]; };
  return {latencies_ms.size() / (total / 1000.0), at(0.50), at(0.99)};
}

template <class Side>
void run_block(Side& side, int first, int count, std::vector<double>& latencies_ms) {
  for (int n = first; n < first + count; ++n) {
    const auto start = Clock::now();
    side.run(n);
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: code_intake FOLDER [COMMANDS]");
  const std::filesystem::path folder = argv[1];
  const int commands = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (commands < kBlock) fail("COMMANDS must be at least " + std::to_string(kBlock));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);

  RawInserts raw(folder / "raw.sqlite3");
  StoreIntake intake(folder / "intake.sqlite3");
  std::vector<double> raw_ms, intake_ms;
  for (int first = 1; first <= commands; first += kBlock) {
    const int count = std::min(kBlock, commands - first + 1);
    run_block(raw, first, count, raw_ms);
    run_block(intake, first, count, intake_ms);
  }

  const Figures a = figures(raw_ms);
  const Figures b = figures(intake_ms);
  const auto api = bench::api_intake(folder / "api", commands);
  const Figures c = figures(api.latencies_ms);
  const double c_per_second = api.latencies_ms.size() / api.seconds;
  std::printf("cores: %u, commands: %d each, database folder: %s\n", std::thread::hardware_concurrency(), commands,
              folder.c_str());
  std::printf("%-22s %10s %10s %10s\n", "", "per second", "p50 ms", "p99 ms");
  std::printf("%-22s %10.0f %10.3f %10.3f\n", "(a) raw INSERT", a.per_second, a.p50_ms, a.p99_ms);
  std::printf("%-22s %10.0f %10.3f %10.3f\n", "(b) replay + accept", b.per_second, b.p50_ms, b.p99_ms);
  std::printf("%-22s %10.0f %10.3f %10.3f   (%d clients, 202 answers, %d resent after a 409 revision_conflict)\n",
              "(c) POST over socket", c_per_second, c.p50_ms, c.p99_ms, bench::kApiClients, api.resent);
  std::printf("intake / raw: %.2f (goal: at least 0.80)\n", b.per_second / a.per_second);
  std::printf("POST over socket / raw: %.2f\n", c_per_second / a.per_second);
  std::filesystem::remove_all(folder);
}
