/*
 * Tests the life of a principal and its token: issuing, replacing, revoking and reading back a
 * damaged record. Each test acts through the store and then looks at the stored row through a raw
 * connection, because what is kept on disk matters as much as what is returned. A principal has
 * one row, holding its record as JSON and the hash of its current token.
 */
#include <gtest/gtest.h>

#include "store/code/canonical.hpp"
#include "tests/store/code/code_fixture.hpp"

namespace {

using code_test::CodeStoreTest;
using code_test::principal_named;
using store::code::Principal;

TEST_F(CodeStoreTest, OnlyTheNewestTokenOfAPrincipalAuthenticatesAndNoTokenIsKept) {
  const Principal first{"p", "first", {"prompt"}, {"/w"}, true};
  ASSERT_TRUE(store().issue(first, "token-1"));
  EXPECT_EQ(store().authenticate("token-1"), first);
  EXPECT_EQ(store().authenticate("token-2"), std::nullopt);
  EXPECT_EQ(store().authenticate(""), std::nullopt);

  const Principal second{"p", "second", {"*"}, {}, false};
  // Issuing again for the same id replaces both the record and the hash, so the first token no
  // longer matches any row.
  ASSERT_TRUE(store().issue(second, "token-2"));
  EXPECT_EQ(store().authenticate("token-1"), std::nullopt);
  EXPECT_EQ(store().authenticate("token-2"), second);
  EXPECT_EQ(store().principal("p").value(), second);
  EXPECT_EQ(store().principal("q").value(), std::nullopt);

  EXPECT_EQ(raw().rows("SELECT id, record, token_hash FROM code_principals"),
            (std::vector<std::vector<std::string>>{
                {"p", R"({"id":"p","label":"second","actions":["*"],"allowed_roots":[],"all_sessions":false})",
                 store::code::token_hash("token-2")}}));
}

TEST_F(CodeStoreTest, AnotherPrincipalCannotTakeATokenInUse) {
  ASSERT_TRUE(store().issue(principal_named("p"), "shared"));
  EXPECT_EQ(store().issue(principal_named("q"), "shared").error(),
            "UNIQUE constraint failed: code_principals.token_hash");
  // The refused issue must leave no row behind for q, and the holder of the token keeps it.
  EXPECT_EQ(store().principal("q").value(), std::nullopt);
  EXPECT_EQ(store().authenticate("shared"), principal_named("p"));
}

TEST_F(CodeStoreTest, RevokingStripsTheRightsAndRetiresTheToken) {
  // Revoking an unknown id succeeds and must not create a row.
  ASSERT_TRUE(store().revoke("never-issued"));
  EXPECT_EQ(raw().value("SELECT count(*) FROM code_principals"), "0");

  const Principal full{"p", "the label", {"prompt", "events"}, {"/w", "/x"}, true};
  ASSERT_TRUE(store().issue(full, "token"));
  ASSERT_TRUE(store().revoke("p"));
  EXPECT_EQ(store().authenticate("token"), std::nullopt);
  EXPECT_EQ(store().principal("p").value(), (Principal{"p", "the label", {}, {}, false}));

  const std::string retired = raw().value("SELECT token_hash FROM code_principals WHERE id='p'");
  // The hash is replaced by another value of the same 64-character form, not emptied. A second
  // revoke changes it again, so it is not a fixed function of the id.
  EXPECT_EQ(retired.size(), 64u);
  EXPECT_NE(retired, store::code::token_hash("token"));
  ASSERT_TRUE(store().revoke("p"));
  EXPECT_NE(raw().value("SELECT token_hash FROM code_principals WHERE id='p'"), retired);

  ASSERT_TRUE(store().issue(full, "again"));
  EXPECT_EQ(store().authenticate("again"), full);
}

TEST_F(CodeStoreTest, ADamagedRecordFailsItsReadersAndAuthenticatesNobody) {
  ASSERT_TRUE(store().issue(principal_named("p"), "token"));
  // The damaged text is 21 characters long and ends inside the list, which gives the column in the
  // errors below. Authenticate has no way to report this and answers as for an unknown token.
  raw().execute(R"(UPDATE code_principals SET record='{"id":"p","actions":[' WHERE id='p')");
  EXPECT_EQ(store().authenticate("token"), std::nullopt);
  EXPECT_EQ(store().principal("p").error(), "EOF while parsing a list at line 1 column 21");
  EXPECT_EQ(store().revoke("p").error(), "EOF while parsing a list at line 1 column 21");
}

}  // namespace
