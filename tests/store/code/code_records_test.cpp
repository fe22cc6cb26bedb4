/*
 * Tests the text forms of the stored records and the canonical JSON used for hashing, without
 * opening a store. The record tests feed a text to the reader and write the result out again, so
 * one expected string covers both directions or holds the error. Error texts are compared in full,
 * with their positions, so a change in wording or column counting fails here.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/code/canonical.hpp"
#include "store/code/principal.hpp"
#include "store/code/read_stored.hpp"
#include "store/code/receipt.hpp"

namespace {

using nlohmann::json;
using store::code::CommandReceipt;
using store::code::Principal;
using store::code::read_stored;

// The call to to_text is resolved by the record type's own namespace, so T needs a to_text beside
// it. The "error: " prefix keeps a failure from passing for a written record.
template <class T>
std::string outcome(std::string_view text) {
  auto read = read_stored<T>(text);
  return read ? to_text(*read) : "error: " + read.error();
}

TEST(CodeRecords, PrincipalReadsByItsRulesAndWritesAllFiveMembersInOrder) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  // An object may give its members in any order and carry unknown ones, while an array goes by
  // position. In both forms all_sessions may be left out and reads as false; a missing label is
  // accepted only in an object. Columns count characters up to the point of failure: in the
  // duplicate case the first member and its comma end at 10, and the second "id" ends at 14.
  const Case cases[] = {
      {R"({"allowed_roots":["/w"],"actions":["prompt"],"id":"p","extra":{"x":[1]}})",
       R"({"id":"p","label":"","actions":["prompt"],"allowed_roots":["/w"],"all_sessions":false})"},
      {R"(["p","L",["*"],[],true])", R"({"id":"p","label":"L","actions":["*"],"allowed_roots":[],"all_sessions":true})"},
      {R"(["p","L",["*"],[]])", R"({"id":"p","label":"L","actions":["*"],"allowed_roots":[],"all_sessions":false})"},
      {R"({"id":"p","actions":[]})", "error: missing field `allowed_roots` at line 1 column 23"},
      {R"({"id":"p","id":"q","actions":[],"allowed_roots":[]})", "error: duplicate field `id` at line 1 column 14"},
      {R"(["p","L"])", "error: invalid length 2, expected struct Principal with 5 elements at line 1 column 9"},
      {R"("p")", "error: invalid type: string \"p\", expected struct Principal at line 1 column 3"},
      {R"({"id":"p",)", "error: EOF while parsing a value at line 1 column 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome<Principal>(c.text), c.outcome);
  }
}

TEST(CodeRecords, ReceiptRequiresEveryMemberAndKeepsANegativeCursor) {
  // The revision is the largest unsigned 64-bit number, so passing through a signed or floating
  // type would change it. The cursor is signed and may be below zero.
  constexpr const char* kWritten =
      R"({"command_id":"c","session_id":"s","delegation_id":"d","run_id":"r","status":"applied",)"
      R"("result":{"a":[1,"x"],"b":null},"event_cursor":-4,"revision":18446744073709551615})";
  struct Case {
    const char* text;
    const char* outcome;
  };
  // A null result counts as present, so the first failing case complains only of the cursor;
  // leaving the member out is an error. The array form lists b before a inside its result and
  // still writes a first.
  const Case cases[] = {
      {kWritten, kWritten},
      {R"(["c","s","d","r","applied",{"b":null,"a":[1,"x"]},-4,18446744073709551615])", kWritten},
      {R"({"command_id":"c","session_id":"s","delegation_id":"d","run_id":"r","status":"s","result":null,"revision":1})",
       "error: missing field `event_cursor` at line 1 column 108"},
      {R"({"command_id":"c","session_id":"s","delegation_id":"d","run_id":"r","status":"s","event_cursor":0,"revision":1})",
       "error: missing field `result` at line 1 column 111"},
      {R"({"command_id":"c","session_id":"s","delegation_id":"d","run_id":"r","status":"s","result":1,"event_cursor":0,"revision":-1})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 122"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome<CommandReceipt>(c.text), c.outcome);
  }
}

TEST(CodeRecords, CanonicalTextSortsMembersAtEveryDepthAndHashesItsBytes) {
  const json payload = json::parse(R"({"b":1,"a":[true,null]})");
  EXPECT_EQ(store::code::canonical_text(payload), R"({"a":[true,null],"b":1})");
  EXPECT_EQ(store::code::canonical_text(json::parse(R"( { "a" : [true, null], "b" : 1 } )")),
            R"({"a":[true,null],"b":1})");
  // The hash is taken over the canonical text, so payloads that differ only in spacing or member
  // order hash alike.
  EXPECT_EQ(store::code::payload_hash(store::code::canonical_text(payload)),
            "51705a2c9eb3e7e410a58f696a770c3ac3885a0cf43eb7fc88f5e47c11d4d30d");
  EXPECT_EQ(store::code::canonical_text(json::parse(R"({"z":{"y":1,"x":{"\u00e9":0,"e":0}},"a":"\"\\\b\t\n\f\r\u0001\u001f/\u00e9"})")),
            "{\"a\":\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\xc3\xa9\",\"z\":{\"x\":{\"e\":0,\"\xc3\xa9\":0},\"y\":1}}");
  // The third number is too large for 64 bits, so it is read as floating point and written as
  // 1e+20. Whole floating values keep their ".0".
  EXPECT_EQ(store::code::canonical_text(json::parse("[1.5,-2.0,100000000000000000000,0.1]")), "[1.5,-2.0,1e+20,0.1]");
  EXPECT_EQ(store::code::token_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(store::code::token_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
