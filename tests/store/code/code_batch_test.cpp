// Store operations in a batch: one transaction for them all, which other connections see only once it
// is committed, while each operation still stands or falls on its own.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/store/code/code_fixture.hpp"

namespace {

using code_test::CodeStoreTest;
using code_test::failure_text;
using nlohmann::json;

TEST_F(CodeStoreTest, ABatchCommitsItsOperationsAtOnceAndAFailedOneAlone) {
  make_session("s");
  // A refused event fails after its status change, which must go with it.
  raw().execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON code_events WHEN json_extract(NEW.payload, '$.refuse') = 1 "
      "BEGIN SELECT RAISE(ABORT, 'refused here'); END");
  std::vector<std::string> answers;
  std::string stored_meanwhile;
  const auto batched = store().batch([&] {
    answers.push_back(failure_text(store().event("s", "agent_settled", json::object())));
    answers.push_back(failure_text(store().event("s", "agent_start", json{{"refuse", 1}})));
    answers.push_back(failure_text(store().event("s", "agent_end", json::object())));
    answers.push_back(std::to_string(store().cursor().value_or(-1)));  // the batch sees its own writes
    stored_meanwhile = raw().value("SELECT count(*) FROM code_events");
  });
  ASSERT_TRUE(batched) << batched.error();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], "ok");
  EXPECT_NE(answers[1].find("refused here"), std::string::npos) << answers[1];
  EXPECT_EQ(answers[2], "ok");
  EXPECT_EQ(answers[3], "2");
  EXPECT_EQ(stored_meanwhile, "0");
  EXPECT_EQ(raw().value("SELECT group_concat(type, ' ') FROM (SELECT type FROM code_events ORDER BY seq)"),
            "agent_settled agent_end");
  EXPECT_EQ(store().session("s").value()->status, "settled");
  // The store is itself again afterwards: an operation commits on its own.
  ASSERT_TRUE(store().event("s", "agent_start", json::object()));
  EXPECT_EQ(raw().value("SELECT count(*) FROM code_events"), "3");
}

TEST_F(CodeStoreTest, WithTheStoreUnavailableABatchsOperationsEachMeetTheFailure) {
  std::ofstream(dir_ / "plain") << "a file, not a folder";
  const auto blocked = store::code::CodeStore::open(dir_ / "plain" / "support" / "code-control.sqlite3");
  std::string answer;
  const auto batched = blocked.batch([&] { answer = failure_text(blocked.cursor()); });
  EXPECT_TRUE(batched);
  EXPECT_NE(answer.find("Not a directory (os error 20)"), std::string::npos) << answer;
}

}  // namespace
