/*
 * Checks the rules that machine IDs, display titles and whole connections must meet, together with
 * the message for each GroupError. validate_machine_connection trims its fields, checks them in a
 * fixed order and returns a cleaned copy or the first error. valid_machine_id and
 * clean_machine_title are tested on their own, and they differ from the connection rules: an ID is
 * not trimmed there, and a title has a shorter limit and may be empty.
 */
#include <gtest/gtest.h>

#include "core/group.hpp"

namespace {

using core::group::GroupError;
using core::group::MachineConnection;

// An accepted ID is exactly 32 lowercase hexadecimal digits. The key below has 28 characters,
// inside the accepted range of 24 to 256, so neither causes an error in rows that test another
// field.
const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kKey = "k3y-0123456789abcdefghijklmn";

TEST(GroupRules, MachineIds) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Replacing the first digit with a space keeps the length at 32, so that row can fail only on
  // its characters. The row with spaces on both sides shows that this function does no trimming
  // itself.
  const Case cases[] = {
      {kId, true},
      {"0123456789ABCDEF0123456789ABCDEF", false},
      {kId.substr(1), false},
      {kId + "0", false},
      {" " + kId.substr(1), false},
      {" " + kId + " ", false},
      {"0123456789abcdef0123456789abcdeg", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(core::group::valid_machine_id(c.text), c.valid);
  }
}

TEST(GroupRules, MachineTitles) {
  struct Case {
    std::string title;
    std::expected<std::string, GroupError> cleaned;
  };
  // Runs of whitespace, line breaks and U+0085 included, shrink to one space and the ends are
  // trimmed before the limit of 64 is applied. The limit counts characters, not bytes: é plus 63 x
  // is 65 bytes but passes. Other control characters are refused, not removed. The last row gives
  // an explicit length of 5 because a plain literal would end at the embedded NUL.
  const Case cases[] = {
      {"  Studio\t\tMac  ", "Studio Mac"},
      {"Studio\r\nMac", "Studio Mac"},
      {"   ", ""},
      {"", ""},
      {"a\u0085b", "a b"},
      {"\u3000Mac\u2003mini\u00a0", "Mac mini"},
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(65, 'x'), std::unexpected(GroupError::InvalidName)},
      {"  " + std::string(64, 'x') + "  ", std::string(64, 'x')},
      {"\u00e9" + std::string(63, 'x'), "\u00e9" + std::string(63, 'x')},
      {"\u00e9" + std::string(64, 'x'), std::unexpected(GroupError::InvalidName)},
      {"bell\u0007", std::unexpected(GroupError::InvalidName)},
      {"csi\u0090", std::unexpected(GroupError::InvalidName)},
      {"del\u007f", std::unexpected(GroupError::InvalidName)},
      {std::string("nul\0x", 5), std::unexpected(GroupError::InvalidName)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(core::group::clean_machine_title(c.title), c.cleaned);
  }
}

TEST(GroupRules, ValidatedConnectionIsTrimmedAndNotLocal) {
  // local is true on purpose: the validated copy must come back with it cleared, while the input
  // keeps its value and its untrimmed URL.
  const MachineConnection given{" " + kId + "\n", "  Studio  ", " HTTP://10.0.0.7:43121/ ", "\t" + kKey + " ", true};
  const auto valid = core::group::validate_machine_connection(given);
  ASSERT_TRUE(valid);
  EXPECT_EQ(*valid, (MachineConnection{kId, "Studio", "http://10.0.0.7:43121", kKey, false}));
  EXPECT_TRUE(given.local);
  EXPECT_EQ(given.url, " HTTP://10.0.0.7:43121/ ");
}

TEST(GroupRules, ConnectionChecksInOrder) {
  struct Case {
    const char* what;
    MachineConnection connection;
    std::expected<void, GroupError> result;
  };
  const std::string url = "http://10.0.0.7";
  // The first rows each hold several bad fields, so the error returned reveals the order: ID,
  // name, key, address. Names may have 120 characters, again not bytes, so 119 n plus é passes at
  // 121 bytes. Unlike titles, names keep inner double spaces and may not contain line breaks. Keys
  // allow neither spaces, line breaks nor non-ASCII characters, which matters for a value that
  // could end up in a header.
  const Case cases[] = {
      {"id before everything", {"bad", "", "ftp://x", "short", false}, std::unexpected(GroupError::InvalidId)},
      {"uppercase id", {"0123456789ABCDEF0123456789ABCDEF", "Mac", url, kKey, false},
       std::unexpected(GroupError::InvalidId)},
      {"name before key", {kId, " ", url, "short", false}, std::unexpected(GroupError::InvalidName)},
      {"key before address", {kId, "Mac", "ftp://x", "short", false}, std::unexpected(GroupError::InvalidKey)},
      {"address last", {kId, "Mac", "ftp://10.0.0.7", kKey, false}, std::unexpected(GroupError::AddressScheme)},
      {"name of 120", {kId, std::string(120, 'n'), url, kKey, false}, {}},
      {"name of 121", {kId, std::string(121, 'n'), url, kKey, false}, std::unexpected(GroupError::InvalidName)},
      {"name of 120 wide", {kId, std::string(119, 'n') + "\u00e9", url, kKey, false}, {}},
      {"name with a line break", {kId, "Studio\nMac", url, kKey, false}, std::unexpected(GroupError::InvalidName)},
      {"name with a C1 control", {kId, "Studio\u009bMac", url, kKey, false}, std::unexpected(GroupError::InvalidName)},
      {"name with inner spaces", {kId, "Studio  Mac", url, kKey, false}, {}},
      {"key of 23", {kId, "Mac", url, std::string(23, 'k'), false}, std::unexpected(GroupError::InvalidKey)},
      {"key of 24", {kId, "Mac", url, std::string(24, 'k'), false}, {}},
      {"key of 256", {kId, "Mac", url, std::string(256, 'k'), false}, {}},
      {"key of 257", {kId, "Mac", url, std::string(257, 'k'), false}, std::unexpected(GroupError::InvalidKey)},
      {"key with a header break", {kId, "Mac", url, kKey + "\r\nX-Evil: 1", false}, std::unexpected(GroupError::InvalidKey)},
      {"key with a space", {kId, "Mac", url, "abcdefghijkl mnopqrstuvwxyz", false}, std::unexpected(GroupError::InvalidKey)},
      {"key with a non-ASCII character", {kId, "Mac", url, kKey + "\u00e9", false}, std::unexpected(GroupError::InvalidKey)},
      {"public address", {kId, "Mac", "http://1.1.1.1", kKey, false}, std::unexpected(GroupError::AddressNotPrivate)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = core::group::validate_machine_connection(c.connection);
    if (c.result) {
      // The streamed part is evaluated only if the expectation fails, so error() is not called on
      // a successful result.
      EXPECT_TRUE(result) << core::group::message(result.error());
    } else {
      // ASSERT rather than EXPECT, since it leaves the test before error() could be read from a
      // result that holds none.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.result.error());
    }
  }
}

TEST(GroupRules, ErrorMessages) {
  // The texts are compared word for word, so rewording a message means changing its row here as
  // well.
  const std::pair<GroupError, std::string_view> cases[] = {
      {GroupError::InvalidAddress, "machine address is invalid"},
      {GroupError::AddressScheme, "machine address must use HTTP or HTTPS"},
      {GroupError::AddressPath, "machine address cannot contain a path"},
      {GroupError::AddressNotPrivate, "machine address must be on Tailscale or a private network"},
      {GroupError::InvalidId, "machine ID is invalid"},
      {GroupError::InvalidName, "machine name is invalid"},
      {GroupError::InvalidKey, "machine access key is invalid"},
      {GroupError::GroupMismatch, "the other Mac returned a different group"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(core::group::message(error), text);
}

}  // namespace
