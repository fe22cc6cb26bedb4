/*
 * Checks the texts in which the account's state is kept and reported: the notes file, the stored
 * sign-in and the status answer. Their exact form is compared, including member order and which
 * empty members are left out. The two readers treat damage differently: unreadable notes become
 * empty notes, while an unreadable sign-in is refused. Reading a sign-in doesn't check its keys;
 * that happens when they are asked for.
 */
#include <gtest/gtest.h>

#include "relay/account/notes.hpp"
#include "relay/account/status.hpp"
#include "relay/account/stored.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace relay::account {
namespace {

TEST(AccountNotes, FileHasThePrettyFormWithEmptyMembersLeftOut) {
  test_support::TempDir dir;
  const auto path = dir / kNotesFile;
  // The empty third value is the error, which is left out of the file. The seen ids are given in
  // reverse and come out sorted, so equal notes give equal text.
  write_notes(path, Notes{"me@example.org", "2026-01-02T03:04:05.000000006Z", "", 3,
                          {{"bbbb", 7}, {"aaaa", -2}}});
  EXPECT_EQ(test_support::read_text(path),
            "{\n"
            "  \"email\": \"me@example.org\",\n"
            "  \"lastSync\": \"2026-01-02T03:04:05.000000006Z\",\n"
            "  \"machines\": 3,\n"
            "  \"seen\": {\n"
            "    \"aaaa\": -2,\n"
            "    \"bbbb\": 7\n"
            "  }\n"
            "}");
  EXPECT_EQ(test_support::mode_of(path), 0600);
  // The machine count is written even when zero, while the empty texts and the empty map are
  // dropped.
  EXPECT_EQ(notes_text(Notes{}), "{\n  \"machines\": 0\n}");
}

TEST(AccountNotes, ReadsLeniently) {
  struct Case {
    const char* what;
    std::string text;
    Notes expected;
  };
  // Notes are taken whole or not at all: a repeated email also loses the valid count of 3 beside
  // it. Members that are merely absent get their empty values.
  const Case cases[] = {
      {"other order, unknown member", R"({"machines":2,"x":[{}],"error":"e","email":"m"})", Notes{"m", "", "e", 2, {}}},
      {"some members", R"({"seen":{"a":5}})", Notes{"", "", "", 0, {{"a", 5}}}},
      {"array form", R"(["m","t","e",4,{"a":1}])", Notes{"m", "t", "e", 4, {{"a", 1}}}},
      {"member twice", R"({"email":"a","email":"b","machines":3})", Notes{}},
      {"not JSON", "{", Notes{}},
      {"negative machines", R"({"machines":-1})", Notes{}},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::write_text(dir / kNotesFile, c.text);
    EXPECT_EQ(read_notes(dir / kNotesFile), c.expected);
  }
  EXPECT_EQ(read_notes(dir / "missing.json"), Notes{});
}

TEST(AccountStored, RoundTripsAndNeedsUsableKeys) {
  // The upper-case C's are kept as written in the text but still decode, to 0xcc, so these keys
  // may be in either case.
  const Stored stored{"me@example.org", "session", std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'C'),
                      std::string(64, 'd')};
  const std::string text = stored_json(stored);
  EXPECT_EQ(text, R"({"email":"me@example.org","session":"session","auth":")" + std::string(64, 'a') +
                      R"(","machines":")" + std::string(64, 'b') + R"(","pairing":")" + std::string(64, 'C') +
                      R"(","seed":")" + std::string(64, 'd') + R"("})");
  EXPECT_EQ(read_stored(text), stored);
  const auto keys = stored.keys();
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->auth, stored.auth);
  EXPECT_EQ(keys->machines[0], 0xbb);
  EXPECT_EQ(keys->pairing[31], 0xcc);

  Stored short_key = stored;
  // Two digits go, leaving 62, so the text is still even-length hex and fails only for being 31
  // bytes.
  short_key.machines.pop_back();
  short_key.machines.pop_back();
  EXPECT_FALSE(short_key.keys());
  Stored bad_key = stored;
  bad_key.pairing[0] = 'x';
  EXPECT_FALSE(bad_key.keys());

  EXPECT_FALSE(read_stored(R"({"email":"a","session":"s","auth":"x","machines":"m","pairing":"p"})"));
  // A repeated member is refused even when both values agree.
  EXPECT_FALSE(read_stored(R"({"email":"a","email":"a","session":"s","auth":"x","machines":"m","pairing":"p","seed":"s"})"));
  // Short texts that could never be keys still read back, as only keys() decodes them.
  EXPECT_EQ(read_stored(R"(["a","s","x","m","p","s"])"), (Stored{"a", "s", "x", "m", "p", "s"}));
}

TEST(AccountStatusJson, LeavesOutEmptyTexts) {
  // Empty texts are left out, but false and zero are written, so a reader can count on those
  // members.
  EXPECT_EQ(status_json(AccountStatus{false, "", "", "gone", 0, 0}),
            R"({"signedIn":false,"error":"gone","machines":0,"removed":0})");
  EXPECT_EQ(status_json(AccountStatus{true, "me@x.org", "T", "", 3, 1}),
            R"({"signedIn":true,"email":"me@x.org","lastSync":"T","machines":3,"removed":1})");
}

}  // namespace
}  // namespace relay::account
