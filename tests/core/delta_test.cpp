/*
 * Fixes the delta format from both ends: which operations diff emits for a pair of documents, and
 * what apply does with operations, including ones that diff would not write. Documents and
 * operations are given as JSON text and compared as text or through delta::equal, because the JSON
 * library's own comparison takes 1 and 1.0 as the same. Exact error messages are part of what is
 * checked, and with them the order in which apply examines its input.
 */
#include "core/delta.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using core::delta::DeltaError;
using nlohmann::json;

// The operations come back as compact JSON text, so a case also fixes their order and whether a
// number is an integer or a float.
std::string diff_text(const char* old_text, const char* new_text) {
  return json(core::delta::diff(json::parse(old_text), json::parse(new_text))).dump();
}

// Both arguments must be well-formed JSON, since parse throws otherwise; only the meaning of the
// operations is left for apply to refuse.
std::expected<json, DeltaError> apply_text(const char* document, const char* operations) {
  return core::delta::apply(json::parse(document), json::parse(operations).get<core::delta::Operations>());
}

TEST(DeltaDiff, EmitsTheOperationsOfTheFormat) {
  struct Case {
    const char* old_value;
    const char* new_value;
    const char* operations;
  };
  // Arrays of different length become one splice between their common start and end: [1,2,3,4] to
  // [1,4] keeps one item on each side and removes 2 at index 1. Arrays of equal length are
  // compared item by item, unless their ids show a reordering. Then "m" comes first and later
  // paths use the new order, so [1,"v"] means the item that has just moved to index 1. In an
  // object the sets come in key order and the deletions after them.
  const std::vector<Case> cases = {
      {R"({"a":[1,{"b":null}]})", R"({"a":[1,{"b":null}]})", "[]"},
      {R"("x")", "1", R"([["r",1]])"},
      {"[1,2,3]", "[1,2,3,4]", R"([["p",[],3,0,[4]]])"},
      {"[1,2,3,4]", "[1,4]", R"([["p",[],1,2,[]]])"},
      {"[1,2,3]", "[1,9,3,4]", R"([["p",[],1,2,[9,3,4]]])"},
      {"[1,1]", "[1,1,1]", R"([["p",[],2,0,[1]]])"},  // the suffix never overlaps the prefix
      {R"([{"id":"a","v":1},{"id":"b","v":2}])", R"([{"id":"b","v":2},{"id":"a","v":5}])",
       R"([["m",[],[1,0]],["s",[1,"v"],5]])"},
      {"[1,2]", "[2,1]", R"([["s",[0],2],["s",[1],1]])"},
      {R"([{"id":"a"},{"id":"a","v":1}])", R"([{"id":"a","v":1},{"id":"a"}])",  // old ids repeat
       R"([["s",[0,"v"],1],["d",[1,"v"]]])"},
      {R"([{"id":"a"},{"id":"b"}])", R"([{"id":"b"},{"id":"c"}])",  // an id that old lacks
       R"([["s",[0,"id"],"b"],["s",[1,"id"],"c"]])"},
      {R"([{"id":"a"},{"id":1}])", R"([{"id":1},{"id":"a"}])",  // an id that is not a string
       R"([["s",[0,"id"],1],["s",[1,"id"],"a"]])"},
      {R"([{"id":"a","v":1},{"id":"b"}])", R"([{"id":"a","v":2},{"id":"b"}])", R"([["s",[0,"v"],2]])"},
      {R"({"x":1,"y":2})", R"({"y":3,"z":4})", R"([["s",["y"],3],["s",["z"],4],["d",["x"]]])"},
      {R"({"a":{"b":1}})", R"({"a":[1]})", R"([["s",["a"],[1]]])"},
      {R"({"n":1})", R"({"n":1.0})", R"([["s",["n"],1.0]])"},
      {R"({"n":2.5})", R"({"n":2})", R"([["s",["n"],2]])"},
      {R"({"b":1,"ab":1,"a":1})", R"({"b":2,"ab":2,"a":2})", R"([["s",["a"],2],["s",["ab"],2],["s",["b"],2]])"},
      {"{}", "[]", R"([["r",[]]])"},
      {R"({"a":[[1,2],[3]]})", R"({"a":[[1,5],[3]]})", R"([["s",["a",0,1],5]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old_value) + " -> " + c.new_value);
    EXPECT_EQ(diff_text(c.old_value, c.new_value), c.operations);
  }
}

TEST(DeltaDiff, ReplacesTheObjectAboveAChangedMemberWithARefusedName) {
  struct Case {
    const char* old_value;
    const char* new_value;
    const char* operations;
  };
  // No path may pass through a refused name, so the nearest object above it is written whole. With
  // the change directly in the root that object is the document itself, hence "r". The name may
  // still occur inside a value.
  const std::vector<Case> cases = {
      {R"({"a":{"__proto__":{"x":1},"k":1}})", R"({"a":{"__proto__":{"x":2},"k":1}})",
       R"([["s",["a"],{"__proto__":{"x":2},"k":1}]])"},
      {R"({"constructor":1,"k":1})", R"({"constructor":2,"k":1})", R"([["r",{"constructor":2,"k":1}]])"},
      {R"({"list":[{"k":1}]})", R"({"list":[{"k":1,"prototype":true}]})",
       R"([["s",["list",0],{"k":1,"prototype":true}]])"},
      {R"({"a":{"prototype":0}})", R"({"a":{}})", R"([["s",["a"],{}]])"},
      // An unchanged member with such a name needs no path through it.
      {R"({"__proto__":1,"k":1})", R"({"__proto__":1,"k":2})", R"([["s",["k"],2]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old_value) + " -> " + c.new_value);
    const std::string operations = diff_text(c.old_value, c.new_value);
    EXPECT_EQ(operations, c.operations);
    // Applying the result proves that the larger replacement avoids the names that apply refuses
    // in paths and still reaches the new document.
    const auto applied = apply_text(c.old_value, operations.c_str());
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
    EXPECT_TRUE(core::delta::equal(*applied, json::parse(c.new_value)));
  }
}

TEST(DeltaApply, CarriesOperationsOut) {
  struct Case {
    const char* document;
    const char* operations;
    const char* result;
  };
  // Deleting an absent key changes nothing, and setting at an index equal to the length appends. A
  // splice is limited to the array: index 10 in a two-item array means its end. With index 1 and
  // the largest 64-bit count, a plain sum would wrap to 0, so the count has to be limited by what
  // remains. In "m", position i takes the old item at the i-th number, so [2,0,1] turns a, b, c
  // into c, a, b.
  const std::vector<Case> cases = {
      {R"({"a":1})", R"([["d",["gone"]]])", R"({"a":1})"},
      {R"({"a":1,"b":2})", R"([["d",["a"]]])", R"({"b":2})"},
      {"[1,2,3]", R"([["d",[1]]])", "[1,3]"},
      {R"({"list":[1,2]})", R"([["s",["list",2],9]])", R"({"list":[1,2,9]})"},
      {R"({"list":[1,2]})", R"([["s",["list",0],9]])", R"({"list":[9,2]})"},
      {R"({"a":{}})", R"([["s",["a",""],1]])", R"({"a":{"":1}})"},
      {"[1,2]", R"([["p",[],10,5,[7]]])", "[1,2,7]"},
      {"[1,2]", R"([["p",[],0,99,[]]])", "[]"},
      {"[1,2,3]", R"([["p",[],1,18446744073709551615,[8,9]]])", "[1,8,9]"},
      {"[1,2,3]", R"([["p",[],1,0,[8]]])", "[1,8,2,3]"},
      {"[]", R"([["m",[],[]]])", "[]"},
      {"[5]", R"([["m",[],[0]]])", "[5]"},
      {R"({"l":["a","b","c"]})", R"([["m",["l"],[2,0,1]]])", R"({"l":["c","a","b"]})"},
      {R"({"s":"x"})", R"([["a",["s"],"yz"]])", R"({"s":"xyz"})"},
      {R"({"s":"\ud83d\ude00b"})", R"([["t",["s"],1]])", R"({"s":"b"})"},
      {R"({"s":"\ud83d\ude00b"})", R"([["t",["s"],2]])", R"({"s":"b"})"},
      {R"({"s":"\ud83d\ude00b"})", R"([["t",["s"],0]])", R"({"s":"\ud83d\ude00b"})"},
      {R"({"s":"\ud83d\ude00b"})", R"([["t",["s"],3]])", R"({"s":""})"},
      {R"({"s":"\u00e9\u20acz"})", R"([["t",["s"],2]])", R"({"s":"z"})"},
      {R"({"s":"abc"})", R"([["t",["s"],99]])", R"({"s":""})"},
      {"1", R"([["r",{"x":[1]}]])", R"({"x":[1]})"},
      {"[]", R"([["s",[0],1],["s",[1],2],["p",[],0,1,[]]])", "[2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.document) + " " + c.operations);
    const auto applied = apply_text(c.document, c.operations);
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
    // The dumped texts are compared because they keep 1 and 1.0 apart; object keys are sorted in
    // them, so the order of insertion has no effect.
    EXPECT_EQ(applied->dump(), json::parse(c.result).dump());
  }
}

TEST(DeltaApply, RefusesWhatDoesNotFit) {
  struct Case {
    const char* document;
    const char* operations;
    const char* message;
  };
  // "Invalid operation" means that the operation is malformed in itself or its permutation does
  // not fit the array, and "invalid path" that the document has no suitable place for it. Path
  // segments are examined from the left, so the first bad one decides the message. In "m", -1 and
  // 0.0 are not indexes at all, while a repeated, missing or too large index fails as a bijection.
  // 1e0 is refused as an index although its value is whole, because it parses as a float.
  const std::vector<Case> cases = {
      {"{}", R"([{"op":"s"}])", "invalid delta operation: operation is not an array"},
      {"{}", "[[]]", "invalid delta operation: operation verb is missing"},
      {"{}", "[[1]]", "invalid delta operation: operation verb is missing"},
      {"{}", R"([["x",[]]])", "invalid delta operation: unknown op verb: x"},
      {"{}", R"([["add",[]]])", "invalid delta operation: unknown op verb: add"},
      {"{}", R"([["",[]]])", "invalid delta operation: unknown op verb: "},
      {"{}", R"([["S",["a"],1]])", "invalid delta operation: unknown op verb: S"},
      {R"({"s":""})", R"([["a",["s"]]])", "invalid delta operation: a shape"},
      {R"({"s":""})", R"([["a",["s"],1]])", "invalid delta operation: a shape"},
      {"{}", R"([["d",["a"],1]])", "invalid delta operation: d arity"},
      {"[]", R"([["m",[]]])", "invalid delta operation: m arity"},
      {"[]", R"([["m",[],{}]])", "invalid delta operation: m permutation"},
      {"[1,2]", R"([["m",[],[1,-1]]])", "invalid delta operation: m permutation"},
      {"[1,2]", R"([["m",[],[1,0.0]]])", "invalid delta operation: m permutation"},
      {"[1,2]", R"([["m",[],[0,0]]])", "invalid delta operation: m permutation is not a bijection"},
      {"[1,2]", R"([["m",[],[0]]])", "invalid delta operation: m permutation is not a bijection"},
      {"[1,2]", R"([["m",[],[0,2]]])", "invalid delta operation: m permutation is not a bijection"},
      {"[]", R"([["p",[],0,0]])", "invalid delta operation: p arity"},
      {"[]", R"([["p",[],-1,0,[]]])", "invalid delta operation: p index"},
      {"[]", R"([["p",[],1e0,0,[]]])", "invalid delta operation: p index"},
      {"[]", R"([["p",[],0,"1",[]]])", "invalid delta operation: p remove"},
      {"[]", R"([["p",[],0,0,{}]])", "invalid delta operation: p items"},
      {"[]", R"([["r"]])", "invalid delta operation: r arity"},
      {"[]", R"([["s",["a"]]])", "invalid delta operation: s arity"},
      {R"({"s":""})", R"([["t",["s"]]])", "invalid delta operation: t arity"},
      {R"({"s":""})", R"([["t",["s"],1.5]])", "invalid delta operation: t count"},
      {"{}", R"([["s",[],1]])", "invalid delta operation: path is empty"},
      {"{}", R"([["d",[]]])", "invalid delta operation: path is empty"},
      {"{}", R"([["s","a",1]])", "invalid delta operation: path is not an array"},
      {"{}", R"([["s",["__proto__"],1]])", "invalid delta operation: unsafe path segment"},
      {"{}", R"([["s",["a","constructor"],1]])", "invalid delta operation: unsafe path segment"},
      {"[]", R"([["p",["prototype"],0,0,[]]])", "invalid delta operation: unsafe path segment"},
      {"{}", R"([["s",[1.5],1]])", "invalid delta operation: path segment is not a string or index"},
      {"{}", R"([["s",[-1],1]])", "invalid delta operation: path segment is not a string or index"},
      {"{}", R"([["s",[null,"__proto__"],1]])", "invalid delta operation: path segment is not a string or index"},
      {"{}", R"([["s",["__proto__",null],1]])", "invalid delta operation: unsafe path segment"},
      {R"({"k":"text"})", R"([["a",["k",0],"z"]])", "invalid delta path: array index 0 out of bounds"},
      {"[1]", R"([["s",[3,"x"],1]])", "invalid delta path: array index 3 out of bounds"},
      {R"({"a":{}})", R"([["s",["a","b","c"],1]])", "invalid delta path: missing object key b"},
      {"[1]", R"([["s",["a","b"],1]])", "invalid delta path: missing object key a"},
      {R"({"n":1})", R"([["a",["n"],"z"]])", "invalid delta path: append target is not a string"},
      {"[[1]]", R"([["d",[0,"k"]]])", "invalid delta path: delete parent is not an object"},
      {R"({"a":{}})", R"([["d",["a",0]]])", "invalid delta path: delete parent is not an array"},
      {"[1]", R"([["d",[1]]])", "invalid delta path: delete index out of bounds"},
      {"[1]", R"([["s",[0,"k"],1]])", "invalid delta path: set parent is not an object"},
      {R"({"a":1})", R"([["s",[0],1]])", "invalid delta path: set parent is not an array"},
      {R"({"list":[1,2]})", R"([["s",["list",3],9]])", "invalid delta path: set index out of bounds"},
      {R"({"n":1})", R"([["t",["n"],1]])", "invalid delta path: trim target is not a string"},
      {"{}", R"([["p",[],0,0,[]]])", "invalid delta path: splice target is not an array"},
      {"{}", R"([["m",[],[]]])", "invalid delta path: reorder target is not an array"},
      // Operands are examined before the path, the path before the document.
      {"{}", R"([["p","x",-1,0,[]]])", "invalid delta operation: p index"},
      {"{}", R"([["m",["a"],[0,0]]])", "invalid delta path: missing object key a"},
      // The third operation fails after two that succeeded.
      {"{}", R"([["s",["a"],1],["s",["b"],2],["d",["a",0]]])", "invalid delta path: delete parent is not an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.document) + " " + c.operations);
    const auto applied = apply_text(c.document, c.operations);
    // The assertion has to stop the test here, since asking a successful result for its error is
    // undefined.
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().message(), c.message);
  }
}

TEST(DeltaApply, TrimsAMalformedPieceAsOneCharacter) {
  // Documents built in code may hold bytes that are not UTF-8; a cut-off character goes as one unit.
  json document = {{"s", std::string("\xF0\x9F\x98") + "b\xFF" "c"}};
  // The three leading bytes are the start of a four-byte character and count as one unit, so
  // trimming 1 removes them together and leaves "b".
  auto trimmed = core::delta::apply(document, {json::parse(R"(["t",["s"],1])")});
  ASSERT_TRUE(trimmed.has_value());
  EXPECT_EQ((*trimmed)["s"], "b\xFF" "c");
  // This starts again from the unchanged document: the cut-off piece, "b" and the bad byte are
  // three units, which leaves "c".
  trimmed = core::delta::apply(document, {json::parse(R"(["t",["s"],3])")});
  ASSERT_TRUE(trimmed.has_value());
  EXPECT_EQ((*trimmed)["s"], "c");
}

TEST(DeltaApply, ErrorsCarryTheirKindAndDetail) {
  const auto applied = apply_text("{}", "[[]]");
  ASSERT_FALSE(applied.has_value());
  // The detail holds only the specific reason; the opening words of the full message follow from
  // the kind.
  EXPECT_EQ(applied.error(), (DeltaError{DeltaError::Kind::InvalidOperation, "operation verb is missing"}));
  EXPECT_EQ(apply_text("[1]", R"([["d",[4]]])").error(),
            (DeltaError{DeltaError::Kind::InvalidPath, "delete index out of bounds"}));
}

TEST(DeltaEqual, KeepsIntegersAndFloatsApart) {
  EXPECT_FALSE(core::delta::equal(json(1), json(1.0)));
  // Signed and unsigned storage of the same number are equal, since the storage type depends on
  // how a document was built.
  EXPECT_TRUE(core::delta::equal(json(std::int64_t(7)), json(std::uint64_t(7))));
  // These two share one 64-bit pattern, so a comparison that merely casts one type to the other
  // would call them equal.
  EXPECT_FALSE(core::delta::equal(json(std::int64_t(-1)), json(std::uint64_t(18446744073709551615ull))));
  EXPECT_TRUE(core::delta::equal(json::parse(R"({"a":[1,{"b":2.5}]})"), json::parse(R"({"a":[1,{"b":2.5}]})")));
  // The distinction between integers and floats must hold at depth too, which rules out falling
  // back on the library's comparison for nested values.
  EXPECT_FALSE(core::delta::equal(json::parse(R"({"a":[1]})"), json::parse(R"({"a":[1.0]})")));
  EXPECT_FALSE(core::delta::equal(json::parse(R"({"a":1})"), json::parse(R"({"b":1})")));
  EXPECT_FALSE(core::delta::equal(json::parse("[1,2]"), json::parse("[1]")));
  EXPECT_FALSE(core::delta::equal(json("1"), json(1)));
}

}  // namespace
