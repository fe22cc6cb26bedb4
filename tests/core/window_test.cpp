/*
 * Pins the ids, path texts and JSON forms of window references and window candidates. The record
 * tests mostly start from kFullReference, read it with read_reference and then write it in one of
 * two ways: to_ordered gives the stored form in declaration order, and to_value gives the same
 * data with sorted keys. The remaining tests feed in sparse, non-finite or broken records and
 * check what is left out, what comes back and which message names the mistake.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/window.hpp"

namespace {

using core::window::PathConfidence;
using core::window::PathEvidence;
using core::window::PathKind;
using core::window::WindowBounds;
using core::window::WindowCandidate;
using core::window::WindowReference;
using nlohmann::json;

// The prefix plus 32 hex digits makes 35 characters. The record below spells the same id out, so a
// change here doesn't reach it.
const std::string kId = "wr_0123456789abcdef0123456789abcdef";

// A stored reference with every member of the window given.
constexpr const char* kFullReference = R"({
  "id": "wr_0123456789abcdef0123456789abcdef",
  "sessionId": "s1",
  "sourceMachineId": "m1",
  "observedAt": "2025-01-02T03:04:05.123456789Z",
  "window": {
    "windowId": 4294967295,
    "pid": -2147483648,
    "title": "main.rs",
    "appName": "Editor",
    "bundleId": "com.example.editor",
    "appBundlePath": "/Applications/Editor.app",
    "executablePath": "/Applications/Editor.app/Contents/MacOS/Editor",
    "documentUrl": "file:///w/main.rs",
    "document": {"value": "/w/main.rs", "kind": "document", "confidence": "exact", "source": "ax"},
    "workspace": {"value": "/w", "kind": "folder", "confidence": "", "source": "title"},
    "codePaths": [{"value": "https://x.test", "kind": "url", "confidence": "guessed", "source": "s"}],
    "bounds": {"x": 10, "y": -20.5, "width": 800.0, "height": 600.25},
    "zIndex": -9223372036854775808,
    "preferred": true,
    "self": true
  },
  "baseline": {"file": "wr_0123456789abcdef0123456789abcdef-attached.png", "mimeType": "image/png", "capturedAt": "2025-01-02T03:04:05Z"}
})";

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failed read
// the caller gets an empty reference, so its own checks go on and fail instead of touching a
// missing value.
WindowReference read_reference(const std::string& text) {
  auto reference = core::read::from_text<WindowReference>(text);
  EXPECT_TRUE(reference) << reference.error().message;
  return reference.value_or(WindowReference{});
}

TEST(WindowReferenceIds, AcceptOnlyThePrefixAnd32LowercaseHexDigits) {
  struct Case {
    std::string id;
    bool valid;
  };
  // Length, case and alphabet are each broken on their own: 31 and 33 digits, capitals in the
  // prefix or the digits, and a final g just past the hex range. The dashed form fails although it
  // holds 32 digits.
  const std::vector<Case> cases = {
      {kId, true},
      {"wr_" + std::string(32, 'f'), true},
      {"wr_0123456789ABCDEF0123456789abcdef", false},
      {"wr_01234567-89ab-cdef-0123-456789abcdef", false},
      {"wr_" + std::string(31, 'a'), false},
      {"wr_" + std::string(33, 'a'), false},
      {"WR_0123456789abcdef0123456789abcdef", false},
      {"xr_0123456789abcdef0123456789abcdef", false},
      {"wr_0123456789abcdef0123456789abcdeg", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(core::window::valid_window_reference_id(c.id), c.valid);
  }
}

TEST(PathTexts, KnownTextsAreRecognisedAndOthersKept) {
  struct Case {
    const char* text;
    // No value means that the text isn't a known kind. A text may be known to one of the two types
    // and not to the other.
    std::optional<PathKind::Known> kind;
    std::optional<PathConfidence::Known> confidence;
  };
  // Matching is case-sensitive, so URL isn't known, yet its text is kept as written and so is the
  // empty one.
  const std::vector<Case> cases = {
      {"url", PathKind::Known::url, std::nullopt},
      {"app_bundle", PathKind::Known::app_bundle, std::nullopt},
      {"exact", std::nullopt, PathConfidence::Known::exact},
      {"mapped", std::nullopt, PathConfidence::Known::mapped},
      {"URL", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PathKind::from(c.text).known(), c.kind);
    EXPECT_EQ(PathKind::from(c.text).text(), c.text);
    EXPECT_EQ(PathConfidence::from(c.text).known(), c.confidence);
    EXPECT_EQ(PathConfidence::from(c.text).text(), c.text);
  }
}

TEST(WindowReferenceRecords, StoredFormRoundTripsInDeclarationOrder) {
  // The record sits on the limits of its integer types: windowId is 2^32-1, pid is -2^31 and
  // zIndex is -2^63. A narrower type or a detour through double would change the text compared
  // below.
  const WindowReference reference = read_reference(kFullReference);
  EXPECT_EQ(reference.window.window_id, 4294967295u);
  EXPECT_EQ(reference.window.workspace->kind.text(), "folder");
  EXPECT_EQ(reference.window.code_paths.at(0).kind.known(), PathKind::Known::url);

  const std::string stored = core::window::to_ordered(reference).dump();
  // Matches the input in order and content, except that whole bounds gain a fraction, so 10
  // becomes 10.0. The empty confidence and the unlisted text "guessed" are kept, and the nine
  // fraction digits of the time aren't cut.
  EXPECT_EQ(stored,
            R"({"id":"wr_0123456789abcdef0123456789abcdef","sessionId":"s1","sourceMachineId":"m1",)"
            R"("observedAt":"2025-01-02T03:04:05.123456789Z","window":{"windowId":4294967295,"pid":-2147483648,)"
            R"("title":"main.rs","appName":"Editor","bundleId":"com.example.editor",)"
            R"("appBundlePath":"/Applications/Editor.app",)"
            R"("executablePath":"/Applications/Editor.app/Contents/MacOS/Editor","documentUrl":"file:///w/main.rs",)"
            R"("document":{"value":"/w/main.rs","kind":"document","confidence":"exact","source":"ax"},)"
            R"("workspace":{"value":"/w","kind":"folder","confidence":"","source":"title"},)"
            R"("codePaths":[{"value":"https://x.test","kind":"url","confidence":"guessed","source":"s"}],)"
            R"("bounds":{"x":10.0,"y":-20.5,"width":800.0,"height":600.25},"zIndex":-9223372036854775808,)"
            R"("preferred":true,"self":true},"baseline":{"file":"wr_0123456789abcdef0123456789abcdef-attached.png",)"
            R"("mimeType":"image/png","capturedAt":"2025-01-02T03:04:05Z"}})");
  // Indented text must read back to an equal record. This comparison suits finite bounds only, as
  // NaN never equals itself.
  EXPECT_EQ(read_reference(core::window::to_ordered(reference).dump(2)), reference);
}

TEST(WindowReferenceRecords, ValuesAreSortedByKey) {
  const WindowReference reference = read_reference(kFullReference);
  const std::string value = core::window::to_value(reference).dump();
  // Sorting applies at each level: baseline moves to the front, and capturedAt comes before file
  // within it.
  EXPECT_TRUE(value.starts_with(R"({"baseline":{"capturedAt":"2025-01-02T03:04:05Z","file":)")) << value;
  EXPECT_NE(value.find(R"("sourceMachineId":"m1","window":{"appBundlePath":)"), std::string::npos) << value;
  EXPECT_EQ(core::window::to_value(reference.window.bounds).dump(),
            R"({"height":600.25,"width":800.0,"x":10.0,"y":-20.5})");
  EXPECT_EQ(core::window::to_value(reference.window.code_paths).dump(),
            R"([{"confidence":"guessed","kind":"url","source":"s","value":"https://x.test"}])");
  // The first initialiser is screenRecording and the second accessibility, so the output shows
  // them in reverse.
  EXPECT_EQ(core::window::to_value(core::window::WindowPermissions{true, false}).dump(),
            R"({"accessibility":false,"screenRecording":true})");
}

TEST(WindowReferenceRecords, CandidateLeavesOutEmptyAndFalseMembers) {
  // Bounds are given by position as x, y, width and height. The empty title, empty list, null
  // document and false flags are spelled out here, to show that they read well and vanish again on
  // writing.
  const char* bare = R"({"windowId":7,"pid":42,"appName":"Finder","bounds":[0,0,1,1],"zIndex":3,)"
                     R"("preferred":false,"self":false,"codePaths":[],"document":null,"title":""})";
  const auto candidate = core::read::from_text<WindowCandidate>(bare);
  ASSERT_TRUE(candidate) << candidate.error().message;
  EXPECT_EQ(candidate->title, "");
  EXPECT_FALSE(candidate->document);
  // A zero coordinate is still written, so only empty and false members are dropped, not zero
  // numbers.
  EXPECT_EQ(core::window::to_value(*candidate).dump(),
            R"({"appName":"Finder","bounds":{"height":1.0,"width":1.0,"x":0.0,"y":0.0},"pid":42,"windowId":7,"zIndex":3})");
}

TEST(WindowReferenceRecords, NonFiniteBoundsAreStoredAsNullAndReadBack) {
  WindowReference reference = read_reference(kFullReference);
  // In member order, x is infinite, y is 1.5, width is NaN and height is negative infinity. JSON
  // has no form for the other three, so only y keeps its number.
  reference.window.bounds = {std::numeric_limits<double>::infinity(), 1.5, std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::infinity()};
  const std::string stored = core::window::to_ordered(reference).dump();
  EXPECT_NE(stored.find(R"("bounds":{"x":null,"y":1.5,"width":null,"height":null})"), std::string::npos) << stored;
  EXPECT_EQ(core::window::to_value(reference.window.bounds).dump(), R"({"height":null,"width":null,"x":null,"y":1.5})");

  // Null reads back as NaN, so both infinities lose their sign and can't be told apart from a NaN
  // any more.
  const WindowReference again = read_reference(stored);
  EXPECT_TRUE(std::isnan(again.window.bounds.x));
  EXPECT_EQ(again.window.bounds.y, 1.5);
  EXPECT_TRUE(std::isnan(again.window.bounds.width));
  EXPECT_TRUE(std::isnan(again.window.bounds.height));
  // After that one loss the form is stable. The texts are compared because records holding NaN
  // can't be expected to compare equal.
  EXPECT_EQ(core::window::to_ordered(again).dump(), stored);

  // Covers null through a parsed value, as the read above went through text. The whole numbers
  // also show that bounds accept integers.
  const auto from_value = core::read::from_value<WindowBounds>(json::parse(R"({"x":null,"y":0,"width":2,"height":3})"));
  ASSERT_TRUE(from_value);
  EXPECT_TRUE(std::isnan(from_value->x));
}

TEST(WindowReferenceRecords, BadRecordsNameWhatIsWrong) {
  struct Case {
    const char* record;  // read as a parsed value
    const char* message;
  };
  // An integer just outside its type is an invalid value: 4294967296 is 2^32 for u32, 2147483648
  // is 2^31 for i32 and 9223372036854775808 is 2^63 for i64. A fraction or a string is an invalid
  // type instead. The title may be absent but not null, unlike the document. Evidence has no
  // optional members, so a short array or a missing confidence fails the whole candidate.
  const std::vector<Case> cases = {
      {R"({"windowId":1,"pid":1,"bounds":[0,0,0,0],"zIndex":0})", "missing field `appName`"},
      {R"({"pid":1,"appName":"a"})", "missing field `windowId`"},
      {R"({"windowId":1,"pid":1,"appName":"a","zIndex":0})", "missing field `bounds`"},
      {R"({"windowId":4294967296,"pid":1,"appName":"a","bounds":[0,0,0,0],"zIndex":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"windowId":-1,"pid":1,"appName":"a","bounds":[0,0,0,0],"zIndex":0})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"windowId":1,"pid":2147483648,"appName":"a","bounds":[0,0,0,0],"zIndex":0})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"windowId":1.5,"pid":1,"appName":"a","bounds":[0,0,0,0],"zIndex":0})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"windowId":1,"pid":1,"appName":"a","bounds":[0,0,0,0],"zIndex":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"windowId":1,"pid":1,"appName":"a","bounds":[0,0,0],"zIndex":0})",
       "invalid length 3, expected struct WindowBounds with 4 elements"},
      {R"({"windowId":1,"pid":1,"appName":"a","bounds":{"x":0,"y":0,"width":"1","height":0},"zIndex":0})",
       "invalid type: string \"1\", expected f64"},
      {R"({"windowId":1,"pid":1,"appName":"a","bounds":[0,0,0,0],"zIndex":0,"title":null})",
       "invalid type: null, expected a string"},
      {R"({"windowId":1,"pid":1,"appName":"a","bounds":[0,0,0,0],"zIndex":0,"document":{"value":"v","kind":"url"}})",
       "missing field `confidence`"},
      {R"({"windowId":1,"pid":1,"appName":"a","bounds":[0,0,0,0],"zIndex":0,"codePaths":[["v","url","exact"]]})",
       "invalid length 3, expected struct PathEvidence with 4 elements"},
      {R"({"windowId":1,"pid":1,"appName":"a","bounds":[0,0,0,0],"zIndex":0,"workspace":{"value":"v","kind":1,"confidence":"","source":""}})",
       "invalid type: integer `1`, expected a string"},
      {R"([1,2])", "invalid length 2, expected struct WindowCandidate with 15 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const auto candidate = core::read::from_value<WindowCandidate>(json::parse(c.record));
    // A record that reads by mistake has no error, so the test must end before the next line asks
    // for one.
    ASSERT_FALSE(candidate);
    EXPECT_EQ(candidate.error().message, c.message);
  }
}

TEST(WindowReferenceRecords, ReferenceMembersAreRequiredInDeclarationOrder) {
  struct Case {
    const char* record;
    const char* message;
  };
  // The member named is the first missing one in declaration order. The empty object reports id,
  // where sorted order would give baseline. The window arrays hold 13 of 15 elements, as the two
  // closing flags, preferred and self, may be left off. A window that reads is needed there, or
  // its own error would hide the one about the baseline.
  const std::vector<Case> cases = {
      {R"({})", "missing field `id`"},
      {R"({"id":"x","observedAt":"t"})", "missing field `sessionId`"},
      {R"({"id":"x","sessionId":"s","observedAt":"t"})", "missing field `sourceMachineId`"},
      {R"({"id":"x","sessionId":"s","sourceMachineId":"m","observedAt":"t","baseline":["f","m","c"]})",
       "missing field `window`"},
      {R"({"id":"x","sessionId":"s","sourceMachineId":"m","observedAt":"t","window":[1,1,"","a",)"
       R"("","","","",null,null,[],[0,0,0,0],0]})",
       "missing field `baseline`"},
      {R"(["x","s","m","t",[1,1,"","a","","","","",null,null,[],[0,0,0,0],0],["f","m"]])",
       "invalid length 2, expected struct WindowSnapshot with 3 elements"},
      {R"(["x"])", "invalid length 1, expected struct WindowReference with 6 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const auto reference = core::read::from_value<WindowReference>(json::parse(c.record));
    ASSERT_FALSE(reference);
    EXPECT_EQ(reference.error().message, c.message);
  }
}

}  // namespace
