/*
 * Pins the text of store errors and the queries that tell them apart. One table pairs error values
 * with their full messages, which other code may show as they stand; a second test shows that the
 * queries go by the stored case and the system code, since two different cases can have the same
 * text.
 */
#include "store/error.hpp"

#include <gtest/gtest.h>

#include "base/os_error.hpp"
#include "core/group.hpp"
#include "core/project.hpp"

namespace store {
namespace {

TEST(StoreErrorMessage, EveryCaseHasItsFixedForm) {
  // An Io error may carry its own wording. It then replaces the text of the system code, so
  // file_exists does not appear in the message.
  StoreError::Io named_io{"write x", "/tmp/a", std::make_error_code(std::errc::file_exists), "no free temporary file name"};
  struct Case {
    StoreError error;
    std::string message;
  };
  // Most cases put a fixed prefix before their detail, while pairing, directory and ID errors are
  // the bare text. The project and group enums convert to a StoreError and keep their own wording.
  // A path byte that is not UTF-8, here 0xFF, is shown as U+FFFD (EF BF BD), so the message stays
  // valid text.
  const Case cases[] = {
      {StoreError::io("write config", "/s/config.json", EACCES),
       "write config /s/config.json: " + base::os_error_text(EACCES)},
      {named_io, "write x /tmp/a: no free temporary file name"},
      {StoreError::io("read legacy", std::filesystem::path("/s/bad\xff.json"), ENOENT),
       "read legacy /s/bad\xEF\xBF\xBD.json: No such file or directory (os error 2)"},
      {StoreError::Json{"encode devices", "invalid UTF-8 at line 1 column 2"},
       "encode devices: invalid UTF-8 at line 1 column 2"},
      {StoreError::NoHomeDirectory{}, "home directory is unavailable"},
      {StoreError::AccessKey{"local device missing"}, "create access key: local device missing"},
      {StoreError::Keychain{"helper failed"}, "Keychain: helper failed"},
      {StoreError::ChatStateUnreadable{"expected value"}, "read chat organization: expected value"},
      {StoreError::GroupUnreadable{"missing field `machineId`"}, "read machine group: missing field `machineId`"},
      {StoreError::GroupStorageUnavailable{}, "machine group storage is unavailable"},
      {core::project::StateError::session_id_required, "session id is required"},
      {core::group::GroupError::GroupMismatch, "the other Mac returned a different group"},
      {StoreError::Pairing{"machine not found"}, "machine not found"},
      {StoreError::Directory{"home directory is unavailable"}, "home directory is unavailable"},
      {StoreError::InvalidId{"window reference id is invalid"}, "window reference id is invalid"},
      {StoreError::PathEscape{}, "path escapes the workspace root"},
      {StoreError::SessionNotFound{}, "session was not found"},
      {StoreError::MissingHeader{"/s/session.jsonl"}, "session header missing in /s/session.jsonl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

TEST(StoreErrorMessage, KindQueriesTellTheRelaysCasesApart) {
  EXPECT_TRUE(StoreError(StoreError::SessionNotFound{}).is_session_not_found());
  // The wording matches that of SessionNotFound, but the case is Pairing, so the query says no.
  EXPECT_FALSE(StoreError(StoreError::Pairing{"session was not found"}).is_session_not_found());
  EXPECT_TRUE(StoreError::io("read window reference", "/x", ENOENT).is_not_found());
  // Same operation and path as above; the code alone decides, and EISDIR does not mean that the
  // file is missing.
  EXPECT_FALSE(StoreError::io("read window reference", "/x", EISDIR).is_not_found());
  // Same text, different cases.
  const StoreError home = StoreError::NoHomeDirectory{};
  const StoreError listing = StoreError::Directory{"home directory is unavailable"};
  EXPECT_EQ(home.message(), listing.message());
  // Callers that must react to a missing home folder need the case, because the message fits both
  // errors.
  EXPECT_TRUE(home.is<StoreError::NoHomeDirectory>());
  EXPECT_FALSE(listing.is<StoreError::NoHomeDirectory>());
}

}  // namespace
}  // namespace store
