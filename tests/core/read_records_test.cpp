/*
 * Checks the rules by which JSON is read into typed records, and the exact errors when it does not
 * fit. Small sample types are described to the reader through RecordTraits and EnumTraits, each
 * isolating one rule, such as refusing unknown members or needing two names. A table then runs
 * each input as text and, where possible, as an already parsed value, because text errors end with
 * a position and a few cases are worded differently. Further tests look at the values that were
 * read, at nesting depth, at repeated keys and at integer names.
 */
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/read.hpp"

namespace {

using core::read::defaulted;
using core::read::optional;
using core::read::required;
using nlohmann::json;

// Has the same member as LooseToken below but is declared strict, so the pair shows what an
// unknown member does in either mode.
struct KeyUpdate {
  std::string token;
};
struct LooseToken {
  std::string token;
};
struct TwoNames {
  std::string first;
  std::string second;
};
struct StrictPair {
  std::string left;
  std::string right;
};
// Five names are enough to bring out the "expected one of" wording; StrictPair gives the "or"
// form.
struct StrictFive {
  std::string id, name, url, token;
  bool local = false;
};
struct ProjectPreference {
  bool hidden = false;
};
enum class Color { red, green, blue };
// Has one member for nearly each kind of value the reader handles. The count starts at 7 and not
// 0, so a missing member that keeps its initial value can be told from one that was reset to zero.
struct Sample {
  std::string name;
  std::optional<std::string> note;
  bool flag = false;
  std::int64_t count = 7;
  std::uint8_t small = 0;
  double ratio = 0;
  std::vector<std::string> tags;
  std::map<std::string, std::int32_t> counts;
  json extra;
  Color color = Color::red;
};

}  // namespace

// The specialisations must stand in a namespace that encloses core::read, which the unnamed
// namespace does not, so it is closed above and opened again below. They also have to come before
// the first read of these types.
template <>
struct core::read::RecordTraits<KeyUpdate> {
  static constexpr std::string_view name = "KeyUpdate";
  static constexpr bool strict = true;
  static constexpr auto members = std::tuple{required("token", &KeyUpdate::token)};
};
template <>
struct core::read::RecordTraits<LooseToken> {
  // Nothing is said about strictness here, and unknown members are then skipped.
  static constexpr std::string_view name = "LooseToken";
  static constexpr auto members = std::tuple{required("token", &LooseToken::token)};
};
template <>
struct core::read::RecordTraits<TwoNames> {
  static constexpr std::string_view name = "TwoNames";
  static constexpr auto members = std::tuple{required("first", &TwoNames::first), required("second", &TwoNames::second)};
};
template <>
struct core::read::RecordTraits<StrictPair> {
  static constexpr std::string_view name = "StrictPair";
  static constexpr bool strict = true;
  // With both members defaulted, an unknown name is the one thing wrong with the row that uses
  // this type, so no missing-field error can hide it.
  static constexpr auto members = std::tuple{defaulted("left", &StrictPair::left), defaulted("right", &StrictPair::right)};
};
template <>
struct core::read::RecordTraits<StrictFive> {
  static constexpr std::string_view name = "StrictFive";
  static constexpr bool strict = true;
  static constexpr auto members =
      std::tuple{defaulted("id", &StrictFive::id), defaulted("name", &StrictFive::name), defaulted("url", &StrictFive::url),
                 defaulted("token", &StrictFive::token), defaulted("local", &StrictFive::local)};
};
template <>
struct core::read::RecordTraits<ProjectPreference> {
  static constexpr std::string_view name = "ProjectPreference";
  static constexpr auto members = std::tuple{defaulted("hidden", &ProjectPreference::hidden)};
};
template <>
struct core::read::EnumTraits<Color> {
  // The order of the variants is the order in which the unknown-variant message lists them.
  // Matching is case-sensitive, so Blue is refused.
  static constexpr std::array variants = {std::pair{std::string_view("red"), Color::red},
                                          std::pair{std::string_view("green"), Color::green},
                                          std::pair{std::string_view("blue"), Color::blue}};
};
template <>
struct core::read::RecordTraits<Sample> {
  static constexpr std::string_view name = "Sample";
  // This order is also the positional one: ["n",null,true] sets name, leaves note empty and sets
  // flag. Moving a member here changes what arrays mean, even though objects read the same.
  static constexpr auto members = std::tuple{
      required("name", &Sample::name),     optional("note", &Sample::note),     defaulted("flag", &Sample::flag),
      defaulted("count", &Sample::count),  defaulted("small", &Sample::small),  defaulted("ratio", &Sample::ratio),
      defaulted("tags", &Sample::tags),    defaulted("counts", &Sample::counts), defaulted("extra", &Sample::extra),
      defaulted("color", &Sample::color)};
};

namespace {

// What a read gives, as one text: "ok" or the error's message.
template <class T>
std::string text_outcome(std::string_view text) {
  auto result = core::read::from_text<T>(text);
  return result ? "ok" : result.error().message;
}
template <class T>
std::string value_outcome(std::string_view text) {
  // json::parse throws on malformed text and keeps one value for a repeated key. Inputs that
  // depend on either can therefore be checked through text_outcome alone.
  auto result = core::read::from_value<T>(json::parse(text));
  return result ? "ok" : result.error().message;
}

// The two functions hide the record type, so rows for different types fit into one vector.
struct Row {
  std::string input;
  std::function<std::string(std::string_view)> from_text;
  std::function<std::string(std::string_view)> from_value;
  std::string text_message;
  std::optional<std::string> value_message;  // not tried from a value when the text cannot be parsed or repeats a key
};

template <class T>
Row row(std::string input, std::string text_message, std::optional<std::string> value_message = std::nullopt) {
  // Naming the outcome templates with T fixes the type for this row. Leaving out the last argument
  // means the value form is not tried.
  return Row{std::move(input), text_outcome<T>, value_outcome<T>, std::move(text_message), std::move(value_message)};
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ReadRecords, FollowTheReadingRulesFromTextAndFromValues) {
  // Columns count from 1 and point at the character where reading stopped: in the first row the
  // second token key ends at column 20. Skipped members still need valid syntax, so the bad escape
  // \q fails, but 1e999 passes because its range is not checked, whereas 1e400 fails for ratio. An
  // array with too many elements is noticed by text as trailing characters after the last member,
  // while a parsed value knows its length. The outer object counts as a level, so 126 arrays
  // inside it reach the limit of 127 and one more exceeds it.
  const std::vector<Row> rows = {
      // Members met twice, unknown and missing.
      row<KeyUpdate>(R"({"token":"a","token":"b"})", "duplicate field `token` at line 1 column 20"),
      row<KeyUpdate>("{\n  \"token\": \"a\",\n  \"token\": \"b\"\n}", "duplicate field `token` at line 3 column 9"),
      row<KeyUpdate>(R"({"token":"a","extra":1})", "unknown field `extra`, expected `token` at line 1 column 20",
                     "unknown field `extra`, expected `token`"),
      row<StrictPair>(R"({"middle":""})", "unknown field `middle`, expected `left` or `right` at line 1 column 9",
                      "unknown field `middle`, expected `left` or `right`"),
      row<StrictFive>(R"({"id":"x","port":1})",
                      "unknown field `port`, expected one of `id`, `name`, `url`, `token`, `local` at line 1 column 16",
                      "unknown field `port`, expected one of `id`, `name`, `url`, `token`, `local`"),
      row<StrictFive>("{}", "ok", "ok"),
      row<LooseToken>(R"({"token":"a","extra":{"deep":[1,2,{"x":null}]}})", "ok", "ok"),
      row<LooseToken>(R"({"token":"a","extra":[1,}})", "expected value at line 1 column 25"),
      row<LooseToken>(R"({"extra":"\q","token":"a"})", "invalid escape at line 1 column 12"),
      row<LooseToken>(R"({"extra":1e999,"token":"a"})", "ok"),
      row<TwoNames>("{}", "missing field `first` at line 1 column 2", "missing field `first`"),
      row<TwoNames>(R"({"second":"b"})", "missing field `first` at line 1 column 14", "missing field `first`"),
      row<TwoNames>(R"({"first":"a"})", "missing field `second` at line 1 column 13", "missing field `second`"),
      // Null: absent for an optional member, a wrong type for the others.
      row<Sample>(R"({"name":"n","note":null})", "ok", "ok"),
      row<Sample>(R"({"name":"n","flag":null})", "invalid type: null, expected a boolean at line 1 column 23",
                  "invalid type: null, expected a boolean"),
      row<Sample>(R"({"name":null})", "invalid type: null, expected a string at line 1 column 12",
                  "invalid type: null, expected a string"),
      row<Sample>(R"({"name":"n","extra":null})", "ok", "ok"),
      // The positional form.
      row<KeyUpdate>("[]", "invalid length 0, expected struct KeyUpdate with 1 element at line 1 column 2",
                     "invalid length 0, expected struct KeyUpdate with 1 element"),
      row<KeyUpdate>(R"(["a"])", "ok", "ok"),
      row<KeyUpdate>(R"(["a","b"])", "trailing characters at line 1 column 6",
                     "invalid length 2, expected fewer elements in array"),
      row<KeyUpdate>(R"(["a",])", "trailing comma at line 1 column 6"),
      row<TwoNames>(R"(["a"])", "invalid length 1, expected struct TwoNames with 2 elements at line 1 column 5",
                    "invalid length 1, expected struct TwoNames with 2 elements"),
      row<ProjectPreference>("[true]", "ok", "ok"),
      row<ProjectPreference>("[]", "ok", "ok"),
      row<ProjectPreference>("[true,false]", "trailing characters at line 1 column 7",
                             "invalid length 2, expected fewer elements in array"),
      row<Sample>(R"(["n",null,true])", "ok", "ok"),
      row<Sample>("[1]", "invalid type: integer `1`, expected a string at line 1 column 2",
                  "invalid type: integer `1`, expected a string"),
      // Something other than a record.
      row<KeyUpdate>(R"("a")", "invalid type: string \"a\", expected struct KeyUpdate at line 1 column 3",
                     "invalid type: string \"a\", expected struct KeyUpdate"),
      row<KeyUpdate>("true", "invalid type: boolean `true`, expected struct KeyUpdate at line 1 column 4",
                     "invalid type: boolean `true`, expected struct KeyUpdate"),
      row<KeyUpdate>("null", "invalid type: null, expected struct KeyUpdate at line 1 column 4",
                     "invalid type: null, expected struct KeyUpdate"),
      row<KeyUpdate>(R"({"token":"a"} x)", "trailing characters at line 1 column 15"),
      row<KeyUpdate>(R"({"token":"a"}  )", "ok", "ok"),
      // Integers and floats stay apart; ranges are the type's.
      row<Sample>(R"({"name":"n","count":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 23",
                  "invalid type: floating point `1.0`, expected i64"),
      row<Sample>(R"({"name":"n","count":1e2})", "invalid type: floating point `100.0`, expected i64 at line 1 column 23",
                  "invalid type: floating point `100.0`, expected i64"),
      row<Sample>(R"({"name":"n","count":-9223372036854775808})", "ok", "ok"),
      row<Sample>(R"({"name":"n","count":9223372036854775808})",
                  "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39",
                  "invalid value: integer `9223372036854775808`, expected i64"),
      row<Sample>(R"({"name":"n","small":255})", "ok", "ok"),
      row<Sample>(R"({"name":"n","small":256})", "invalid value: integer `256`, expected u8 at line 1 column 23",
                  "invalid value: integer `256`, expected u8"),
      row<Sample>(R"({"name":"n","small":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 22",
                  "invalid value: integer `-1`, expected u8"),
      row<Sample>(R"({"name":"n","small":"1"})", "invalid type: string \"1\", expected u8 at line 1 column 23",
                  "invalid type: string \"1\", expected u8"),
      row<Sample>(R"({"name":"n","ratio":2})", "ok", "ok"),
      row<Sample>(R"({"name":"n","ratio":true})", "invalid type: boolean `true`, expected f64 at line 1 column 24",
                  "invalid type: boolean `true`, expected f64"),
      row<Sample>(R"({"name":"n","ratio":1e400})", "number out of range at line 1 column 25"),
      row<Sample>(R"({"name":"n","counts":{"a":2147483648}})",
                  "invalid value: integer `2147483648`, expected i32 at line 1 column 36",
                  "invalid value: integer `2147483648`, expected i32"),
      // Lists and maps.
      row<Sample>(R"({"name":"n","tags":{}})", "invalid type: map, expected a sequence at line 1 column 20",
                  "invalid type: map, expected a sequence"),
      row<Sample>(R"({"name":"n","counts":[]})", "invalid type: sequence, expected a map at line 1 column 22",
                  "invalid type: sequence, expected a map"),
      row<Sample>(R"({"name":"n","tags":["a",2]})", "invalid type: integer `2`, expected a string at line 1 column 25",
                  "invalid type: integer `2`, expected a string"),
      // Enumerations without data.
      row<Sample>(R"({"name":"n","color":"blue"})", "ok", "ok"),
      row<Sample>(R"({"name":"n","color":{"green":null}})", "ok", "ok"),
      row<Sample>(R"({"name":"n","color":"Blue"})",
                  "unknown variant `Blue`, expected one of `red`, `green`, `blue` at line 1 column 26",
                  "unknown variant `Blue`, expected one of `red`, `green`, `blue`"),
      row<Sample>(R"({"name":"n","color":1})", "expected value at line 1 column 21",
                  "invalid type: integer `1`, expected string or map"),
      row<Sample>(R"({"name":"n","color":[]})", "expected value at line 1 column 21",
                  "invalid type: sequence, expected string or map"),
      row<Sample>(R"({"name":"n","color":{}})", "invalid value: map, expected map with a single key at line 1 column 22",
                  "invalid value: map, expected map with a single key"),
      row<Sample>(R"({"name":"n","color":{"red":null,"blue":null}})",
                  "invalid value: map, expected map with a single key at line 1 column 38",
                  "invalid value: map, expected map with a single key"),
      row<Sample>(R"({"name":"n","color":{"red":1}})", "invalid type: integer `1`, expected unit variant at line 1 column 29",
                  "invalid type: integer `1`, expected unit variant"),
      // Nesting: read containers are limited, skipped ones are not.
      row<Sample>(R"({"name":"n","extra":)" + nested_arrays(126) + "}", "ok", "ok"),
      row<Sample>(R"({"name":"n","extra":)" + nested_arrays(127) + "}",
                  "recursion limit exceeded at line 1 column 147", "recursion limit exceeded"),
      row<LooseToken>(R"({"token":"a","deep":)" + nested_arrays(100'000) + "}", "ok", "ok"),
      row<LooseToken>(R"({"token":"a","deep":)" + std::string(100'000, '[') + "}",
                      "expected value at line 1 column 100021"),
  };
  for (const Row& r : rows) {
    // Some inputs are over 100,000 characters long, so the trace keeps just the start, enough to
    // recognise the row.
    SCOPED_TRACE(r.input.substr(0, 80));
    EXPECT_EQ(r.from_text(r.input), r.text_message);
    // No expected message means that the value form must not be called, since parsing the input
    // could throw.
    if (r.value_message) {
      EXPECT_EQ(r.from_value(r.input), *r.value_message);
    }
  }
}

TEST(ReadRecords, NestingIsCountedFromTheOutermostContainer) {
  // The limit is 127 open containers. With 128 the error falls on the bracket that opens one too
  // many, hence column 128, before any closing bracket is seen.
  EXPECT_EQ(text_outcome<json>(nested_arrays(127)), "ok");
  EXPECT_EQ(text_outcome<json>(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(value_outcome<json>(nested_arrays(127)), "ok");
  EXPECT_EQ(value_outcome<json>(nested_arrays(128)), "recursion limit exceeded");
}

TEST(ReadRecords, DeeplyNestedUnknownObjectsAreSkipped) {
  std::string deep;
  // Objects need a key at each level, so nested_arrays cannot build this input. The depth is far
  // beyond the limit of 127 and still has to pass, because the member is unknown to LooseToken and
  // gets skipped. The token after it proves that reading resumes at the right place.
  for (int i = 0; i < 100'000; ++i) deep += R"({"a":)";
  deep += "1" + std::string(100'000, '}');
  EXPECT_EQ(text_outcome<LooseToken>(R"({"deep":)" + deep + R"(,"token":"a"})"), "ok");
}

TEST(ReadRecords, GiveTheMembersThatWereRead) {
  const std::string text =
      R"({"name":"n","tags":["x","y"],"counts":{"a":1,"b":2,"a":3},"extra":{"z":[1,-2,1.5]},"small":9,"unknown":[]})";
  const auto sample = core::read::from_text<Sample>(text);
  ASSERT_TRUE(sample) << sample.error().message;
  EXPECT_EQ(sample->name, "n");
  EXPECT_FALSE(sample->note);
  EXPECT_EQ(sample->count, 7);  // missing: the default constructor's value
  EXPECT_EQ(sample->small, 9);
  EXPECT_EQ(sample->tags, (std::vector<std::string>{"x", "y"}));
  // The second a replaces the first: only record members refuse repetition, not the keys of a map.
  EXPECT_EQ(sample->counts, (std::map<std::string, std::int32_t>{{"a", 3}, {"b", 2}}));
  EXPECT_EQ(sample->extra.dump(), R"({"z":[1,-2,1.5]})");
  // The number kinds must survive inside free-form json. The unsigned check is the stricter one
  // here, since is_number_integer is true for unsigned numbers as well.
  EXPECT_TRUE(sample->extra["z"][0].is_number_unsigned());
  EXPECT_TRUE(sample->extra["z"][1].is_number_integer());
  EXPECT_TRUE(sample->extra["z"][2].is_number_float());

  // Four elements fill name, note, flag and count; the members after them keep their defaults. The
  // array may end there because name, the one required member, comes first.
  const auto positional = core::read::from_text<Sample>(R"(["n","a note",true,-3])");
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(positional->note, "a note");
  EXPECT_TRUE(positional->flag);
  EXPECT_EQ(positional->count, -3);

  EXPECT_TRUE(core::read::from_text<ProjectPreference>("[true]")->hidden);
  EXPECT_FALSE(core::read::from_value<ProjectPreference>(json::array())->hidden);
  EXPECT_EQ(core::read::from_text<Sample>(R"({"name":"n","color":{"blue":null}})")->color, Color::blue);
  // A number too small for a double becomes zero, whereas one too large, such as 1e400 in the
  // table, is an error.
  EXPECT_EQ(core::read::from_text<Sample>(R"({"name":"n","ratio":1e-400})")->ratio, 0.0);
}

TEST(ReadRecords, PairsKeepRepeatedKeysForRecordsAndMaps) {
  // A json object cannot hold the same key twice, so the members are passed as a list of pairs.
  // The same list is an error for a record but not for a map, where b, the later value, wins.
  // These errors have no position, as there is no text to point into.
  const std::vector<std::pair<std::string, json>> members = {{"token", "a"}, {"token", "b"}};
  const auto record = core::read::read_value<KeyUpdate>(*core::read::make_pairs_input(members));
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message, "duplicate field `token`");

  const auto map = core::read::read_value<std::map<std::string, std::string>>(*core::read::make_pairs_input(members));
  ASSERT_TRUE(map) << map.error().message;
  EXPECT_EQ(map->at("token"), "b");

  // Members are read in the order given, not the order declared: second is taken without
  // complaint, and the error then comes from the wrong type of first.
  const std::vector<std::pair<std::string, json>> in_order = {{"second", "b"}, {"first", 1}};
  const auto wrong = core::read::read_value<TwoNames>(*core::read::make_pairs_input(in_order));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "invalid type: integer `1`, expected a string");
}

// Messages use the width and sign of the type, not its C++ spelling, so long long is i64 and short
// is i16 on common platforms. A whole number out of range is an invalid value, as with -129
// against the i8 minimum of -128, while a fraction or a boolean is an invalid type.
TEST(ReadRecords, IntegersAreNamedByWidthAndSign) {
  EXPECT_EQ(text_outcome<unsigned long long>("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 2");
  EXPECT_EQ(text_outcome<long long>("1.5"), "invalid type: floating point `1.5`, expected i64 at line 1 column 3");
  EXPECT_EQ(text_outcome<short>("40000"), "invalid value: integer `40000`, expected i16 at line 1 column 5");
  EXPECT_EQ(text_outcome<std::uint16_t>("65535"), "ok");
  EXPECT_EQ(text_outcome<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8 at line 1 column 4");
  EXPECT_EQ(text_outcome<std::uint32_t>("true"), "invalid type: boolean `true`, expected u32 at line 1 column 4");
}

TEST(ReadRecords, TextMapsKeepTheLaterValue) {
  // A map may also be the outermost thing read, without a record around it, and the rule for
  // repeated keys stays the same: a ends up as 3.
  const auto map = core::read::from_text<std::map<std::string, std::int64_t>>(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(map) << map.error().message;
  EXPECT_EQ(*map, (std::map<std::string, std::int64_t>{{"a", 3}, {"b", 2}}));
}

}  // namespace
