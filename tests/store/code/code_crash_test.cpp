#include <signal.h>
#include <unistd.h>

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "base/process/child.hpp"
#include "store/code/read_stored.hpp"
#include "tests/store/code/code_fixture.hpp"

namespace {

using code_test::CodeStoreTest;
using store::code::CommandReceipt;

// Built beside the test suites.
std::filesystem::path writer_program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "code_store_writer";
}

// Lines of the child's output, read as they come; the lines a killed child wrote before it died count too.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> next() {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

struct Reported {
  std::string kind;  // "accepted" or "finished"
  std::string receipt;
};

class CodeCrash : public CodeStoreTest {
 protected:
  // Starts a writer, lets it report `lines` receipts, kills it and collects what it reported.
  void run_writer_until_killed(int lines, std::map<std::string, Reported>& reported) {
    base::process::Command command;
    command.program = writer_program();
    command.arguments = {path().string(), "p", "s"};
    command.stdout_stream = base::process::Redirect::pipe();
    auto child = base::process::spawn(command);
    ASSERT_TRUE(child) << child.error().message();
    LineReader reader(child->stdout_pipe().get());
    auto take = [&](const std::string& line) {
      const auto space = line.find(' ');
      ASSERT_NE(space, std::string::npos) << line;
      const std::string text = line.substr(space + 1);
      const auto receipt = store::code::read_stored<CommandReceipt>(text);
      ASSERT_TRUE(receipt) << line;
      reported[receipt->command_id] = {line.substr(0, space), text};
    };
    for (int n = 0; n < lines; ++n) {
      const auto line = reader.next();
      ASSERT_TRUE(line) << "the writer stopped early";
      take(*line);
    }
    child->signal(SIGKILL);
    const auto status = child->wait();
    EXPECT_EQ(status.signal, SIGKILL);
    while (const auto line = reader.next()) take(*line);
  }

  void expect_nothing_lost_or_half_stored(const std::map<std::string, Reported>& reported) {
    auto db = raw();
    EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
    for (const auto& [id, last] : reported) {
      SCOPED_TRACE(id);
      const std::string stored = db.value("SELECT receipt FROM code_commands WHERE principal='p' AND id='" + id + "'");
      if (last.kind == "finished" || stored == last.receipt) {
        EXPECT_EQ(stored, last.receipt);
      } else {
        // Finished after its intake was reported, killed before the report of the end.
        EXPECT_EQ(db.value("SELECT type FROM code_events WHERE seq=json_extract('" + stored + "','$.event_cursor')"),
                  "command_applied");
      }
    }
    // Every command has its session, the session's revision counts its commands, every end its one event.
    EXPECT_EQ(db.value("SELECT count(*) FROM code_commands c LEFT JOIN code_sessions s ON "
                       "s.id=json_extract(c.receipt,'$.session_id') WHERE s.id IS NULL"),
              "0");
    EXPECT_EQ(db.value("SELECT revision FROM code_sessions WHERE id='s'"), db.value("SELECT count(*) FROM code_commands"));
    EXPECT_EQ(db.value("SELECT count(*) FROM code_commands WHERE status='applied'"),
              db.value("SELECT count(*) FROM code_events WHERE type='command_applied'"));
    EXPECT_EQ(db.value("SELECT count(*) FROM code_commands c JOIN code_events e ON "
                       "e.seq=json_extract(c.receipt,'$.event_cursor') WHERE c.status='applied' AND "
                       "json_extract(e.payload,'$.command_id')<>c.id"),
              "0");
  }
};

TEST_F(CodeCrash, NothingReportedIsLostWhenTheWriterIsKilledAtAnyMoment) {
  make_session("s");
  store_.reset();  // the writers and the checks are the only users of the file from here on
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> lines(1, 24);
  std::map<std::string, Reported> reported;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    run_writer_until_killed(lines(random), reported);
    if (HasFatalFailure()) return;
    expect_nothing_lost_or_half_stored(reported);
    auto reopened = store::code::CodeStore::open(path());
    EXPECT_TRUE(reopened.cursor()) << reopened.cursor().error();
  }
  EXPECT_GE(reported.size(), 16u);
}

}  // namespace
