// A holder that fails inside one of the service's locks leaves its data possibly half-changed; the next
// user ends the process with the lock's name.
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/pi/documents_fixture.hpp"

namespace {

using DocumentLocksDeathTest = documents_test::DocumentsTest;

TEST_F(DocumentLocksDeathTest, AFailureInsideTheDocumentsLockIsFatalToTheNextUser) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  before_name = [] { throw std::runtime_error("entropy gone"); };
  EXPECT_THROW((void)run("create", "a.md", "x"), std::runtime_error);
  EXPECT_DEATH((void)run("list", "."), "fatal error: documents");
  EXPECT_DEATH((void)service.prompt_with_attachments("chat-1", work.string(), std::nullopt, {}),
               "fatal error: documents");
  // The search has a lock of its own.
  EXPECT_TRUE(service.changed_since(work.string(), {}, 40).empty());
}

TEST_F(DocumentLocksDeathTest, AFailureInsideTheSearchLockIsFatalToTheNextSearch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  put("a.md");
  const auto root = std::filesystem::canonical(work);
  bool fail = true;
  pi::documents::DocumentService failing(support,
                                         [&] {
                                           if (fail) throw std::runtime_error("clock gone");
                                           return std::chrono::steady_clock::time_point{};
                                         },
                                         [] { return std::string("name"); });
  EXPECT_THROW((void)failing.search(root), std::runtime_error);
  fail = false;
  EXPECT_DEATH((void)failing.search(root), "fatal error: search");
  pi::documents::DocumentRequest read;
  read.operation = "read";
  read.path = "a.md";
  EXPECT_TRUE(failing.execute("chat-1", work.string(), read).has_value());
}

}  // namespace
