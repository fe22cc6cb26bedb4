/*
 * Pins the rules around the model catalogue: which thinking levels a model offers and how a
 * requested level is fitted to them, which backend runs a model, which selections are retired,
 * hidden or replaced, and how the records are read and written. The tests go from single models to
 * whole catalogues, so the picker test combines rules that the selection test checks one at a
 * time. The two builder functions fill the records, and the tables change just the part under
 * test.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.hpp"

namespace {

using core::models::Catalogue;
using core::models::DiscoveredModel;
using core::models::ModelInfo;
using core::models::ModelRef;
using nlohmann::json;

// The map is given as JSON text. A null pointer leaves the field as constructed, which keeps "no
// map" apart from "{}", an empty map that was really given; both must offer the same levels.
ModelInfo reasoning_model(const char* map = nullptr) {
  ModelInfo model;
  model.provider = "p";
  model.id = "m";
  model.name = "M";
  model.reasoning = true;
  model.input = {"text"};
  if (map != nullptr) model.thinking_level_map = json::parse(map);
  return model;
}

// The name repeats the id because the selection tests compare provider and id.
ModelInfo entry(const char* provider, const char* id, bool free = false) {
  ModelInfo model;
  model.provider = provider;
  model.id = id;
  model.name = id;
  model.input = {"text"};
  model.free = free;
  return model;
}

// Joins the levels in the order received, so the comparison also checks their order. An empty list
// gives an empty text, which is what the row with every default nulled expects.
std::string joined(const std::vector<std::string_view>& levels) {
  std::string text;
  for (const auto level : levels) text += (text.empty() ? "" : ",") + std::string(level);
  return text;
}

TEST(ThinkingLevels, OfferedLevelsFollowReasoningAndTheMap) {
  struct Case {
    const char* name;
    ModelInfo model;
    const char* levels;
  };
  // The map would add max if the model were reasoning. Switching reasoning off afterwards shows
  // that the flag wins and leaves just "off".
  ModelInfo plain = reasoning_model(R"({"max":"x"})");
  plain.reasoning = false;
  // The levels from off to high are offered unless the map sets them to null; xhigh and max are
  // added when the map holds a value for them. The value itself does not matter: false, 0, {} and
  // an empty text all count as present. Keys must match exactly, so "High":null removes nothing,
  // and a map that is an array is treated as no map. The result runs from weakest to strongest,
  // regardless of key order.
  const std::vector<Case> cases = {
      {"not reasoning ignores the map", plain, "off"},
      {"no map", reasoning_model(), "off,minimal,low,medium,high"},
      {"empty map", reasoning_model("{}"), "off,minimal,low,medium,high"},
      {"map that is not an object", reasoning_model(R"(["xhigh"])"), "off,minimal,low,medium,high"},
      {"a text adds xhigh", reasoning_model(R"({"xhigh":"deep"})"), "off,minimal,low,medium,high,xhigh"},
      {"null removes minimal", reasoning_model(R"({"minimal":null})"), "off,low,medium,high"},
      {"false still adds max", reasoning_model(R"({"max":false})"), "off,minimal,low,medium,high,max"},
      {"0, empty text and objects count", reasoning_model(R"({"xhigh":0,"max":{},"low":""})"),
       "off,minimal,low,medium,high,xhigh,max"},
      {"other keys are ignored", reasoning_model(R"({"High":null,"ultra":1})"), "off,minimal,low,medium,high"},
      {"every default nulled", reasoning_model(R"({"off":null,"minimal":null,"low":null,"medium":null,"high":null})"),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joined(c.model.thinking_levels()), c.levels);
  }
}

// A known level that is not offered moves up to the next offered one and moves down only when
// nothing stronger is left.
TEST(ThinkingLevels, ClampPrefersTheNearestStrongerLevel) {
  struct Case {
    const char* name;
    ModelInfo model;
    const char* requested;
    const char* clamped;
  };
  ModelInfo plain = reasoning_model(R"({"max":"x"})");
  plain.reasoning = false;
  const char* gaps = R"({"minimal":null,"medium":null})";  // off, low, high
  const char* nothing = R"({"off":null,"minimal":null,"low":null,"medium":null,"high":null})";
  // With off, low and high offered, medium goes to high although low is just as near. xhigh has
  // nothing above it in the default set, so it drops to high. A text that is not a level,
  // including "" and "High", gets the first offered level: normally off, but minimal when off is
  // nulled. If nothing is offered the answer is still "off", so a caller gets a usable word even
  // from an empty list.
  const std::vector<Case> cases = {
      {"offered level kept", reasoning_model(), "medium", "medium"},
      {"not reasoning", plain, "high", "off"},
      {"xhigh falls to high", reasoning_model(), "xhigh", "high"},
      {"max falls to high", reasoning_model(), "max", "high"},
      {"medium rises to high", reasoning_model(gaps), "medium", "high"},
      {"minimal rises to low", reasoning_model(R"({"minimal":null})"), "minimal", "low"},
      {"off without off", reasoning_model(R"({"off":null})"), "off", "minimal"},
      {"empty text", reasoning_model(R"({"off":null})"), "", "minimal"},
      {"other letter case", reasoning_model(), "High", "off"},
      {"unknown word", reasoning_model(gaps), "turbo", "off"},
      {"no level offered", reasoning_model(nothing), "high", "off"},
      {"no level offered, unknown text", reasoning_model(nothing), "x", "off"},
      {"only max offered", reasoning_model(R"({"off":null,"minimal":null,"low":null,"medium":null,"high":null,"max":1})"),
       "off", "max"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.model.clamp_thinking_level(c.requested), c.clamped);
  }
}

// Three things must hold together: the provider is exactly "opencode", the catalogue has the
// entry, and that entry is free. Each failing row breaks one of them, and the result is then an
// empty text.
TEST(ModelBackends, OnlyAFreeOpencodeEntryRunsOnOpencode) {
  const Catalogue catalogue = {entry("opencode", "free-one", true), entry("opencode", "paid"),
                               entry("other", "free-two", true)};
  struct Case {
    ModelRef model;
    const char* backend;
  };
  const std::vector<Case> cases = {
      {{"opencode", "free-one"}, "opencode"},
      {{"opencode", "paid"}, ""},
      {{"other", "free-two"}, ""},
      {{"opencode", "absent"}, ""},
      {{"OpenCode", "free-one"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model.provider + "/" + c.model.id);
    EXPECT_EQ(core::models::backend_for(catalogue, c.model), c.backend);
  }
}

TEST(ModelSelections, RetiredHiddenAndReplacedSelections) {
  struct Case {
    ModelRef model;
    bool retired;
    bool visible;
  };
  // Retired and visible are separate answers: "local-fast" is retired yet still visible, while
  // "local-glm53" is both retired and hidden. The pair decides, not the id alone, since
  // "qwen3-coder" is retired under one provider and not under another. Providers are compared with
  // their letter case, so "Openrouter" matches no rule. No catalogue is involved at this stage.
  const std::vector<Case> cases = {
      {{"openrouter", "local-glm53"}, true, false},
      {{"openrouter", "local-deepseek"}, true, false},
      {{"openrouter", "local-fast"}, true, true},
      {{"pelorin-local", "qwen3-coder"}, true, true},
      {{"pelorin-local", "qwen3.8-flash-next-nvfp4"}, true, true},
      {{"openrouter", "qwen3-coder"}, false, true},
      {{"pelorin-local", "gemma-4-31b"}, false, true},
      {{"Openrouter", "local-glm53"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model.provider + "/" + c.model.id);
    EXPECT_EQ(core::models::old_spark_selection(c.model), c.retired);
    EXPECT_EQ(core::models::model_visible_in_picker(c.model), c.visible);
  }

  // Replacement depends on what the catalogue offers. With both successors present the lite entry
  // wins over "local-quality", even though it comes later in the catalogue, so the preference
  // order is fixed by the rule and not by position.
  const Catalogue quality_only = {entry("pelorin-pro", "local-quality")};
  const Catalogue both = {entry("pelorin-pro", "local-quality"), entry("fenn", "pelorin-lite")};
  EXPECT_EQ(core::models::local_compatibility_replacement({"pelorin-pro", "gemma-4-31b"}, quality_only),
            (ModelRef{"pelorin-pro", "local-quality"}));
  EXPECT_EQ(core::models::local_compatibility_replacement({"pelorin-pro", "gemma-4-31b"}, both),
            (ModelRef{"fenn", "pelorin-lite"}));
  // No successor in the catalogue means no replacement, so the old selection is left alone rather
  // than pointed at a model that is absent.
  EXPECT_EQ(core::models::local_compatibility_replacement({"pelorin-pro", "gemma-4-31b"}, {}), std::nullopt);
  // The most preferred successor has no replacement of its own, which keeps a replaced selection
  // from being replaced again.
  EXPECT_EQ(core::models::local_compatibility_replacement({"fenn", "pelorin-lite"}, both), std::nullopt);
  // The replacement is looked up under the selection's own provider here, and the old id is a long
  // file-like name that has to match in full.
  EXPECT_EQ(core::models::local_compatibility_replacement({"pelorin-ultra", "Qwen3.8-Flash-Next-UD-IQ4_XS-00001-of-00003"},
                                                          {entry("pelorin-ultra", "local-quality")}),
            (ModelRef{"pelorin-ultra", "local-quality"}));
}

TEST(ModelPicker, ShowsEntriesByTheSelectionRules) {
  struct Case {
    const char* name;
    Catalogue catalogue;
    // Each text is "provider/id", in the order the picker returns them.
    std::vector<std::string> shown;
    std::optional<ModelRef> preferred;
  };
  // An entry is hidden when its replacement is in the same catalogue; with all three present, both
  // older ones go. A preferred model clears away more: "caddo/pelorin-max" hides the retired
  // "local-fast" and also "pelorin-local/local-quality". When the latter is itself the preference
  // it stays, and an unrelated "x/y" stays beside it. Without a preference "local-fast" remains,
  // but "local-glm53" still goes, in line with model_visible_in_picker refusing it. The preference
  // is nullopt when neither preferred model is in the catalogue.
  const std::vector<Case> cases = {
      {"a successor hides its predecessor",
       {entry("pelorin-pro", "gemma-4-31b"), entry("pelorin-pro", "local-quality")},
       {"pelorin-pro/local-quality"},
       std::nullopt},
      {"the first successor hides both",
       {entry("pelorin-pro", "gemma-4-31b"), entry("pelorin-pro", "local-quality"), entry("fenn", "pelorin-lite")},
       {"fenn/pelorin-lite"},
       std::nullopt},
      {"the preferred model hides every retired selection",
       {entry("openrouter", "local-fast"), entry("caddo", "pelorin-max"), entry("pelorin-local", "local-quality")},
       {"caddo/pelorin-max"},
       ModelRef{"caddo", "pelorin-max"}},
      {"the fallback preference keeps itself only",
       {entry("pelorin-local", "local-fast"), entry("pelorin-local", "local-quality"), entry("x", "y")},
       {"pelorin-local/local-quality", "x/y"},
       ModelRef{"pelorin-local", "local-quality"}},
      {"without a preference retired selections stay",
       {entry("pelorin-local", "local-fast"), entry("openrouter", "local-glm53"), entry("openrouter", "pelorin-auto")},
       {"pelorin-local/local-fast", "openrouter/pelorin-auto"},
       std::nullopt},
      {"an empty catalogue", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> shown;
    for (const ModelInfo* model : core::models::picker_models(c.catalogue)) shown.push_back(model->provider + "/" + model->id);
    EXPECT_EQ(shown, c.shown);
    // Checked on the same catalogue as the picker, because the preferred selection explains which
    // retired rows disappear above.
    EXPECT_EQ(core::models::preferred_selection(c.catalogue), c.preferred);
  }
}

TEST(ModelRecords, CatalogueEntriesReadAndWriteInDeclarationOrder) {
  struct Case {
    const char* entry;
    const char* written;
  };
  // Members are written in a fixed order that does not follow the input. The optional ones are
  // left out when they carry nothing: a zero or null contextWindow, an empty or null map, a false
  // free. Other values pass through unjudged, so a map of [1] and a window of -5 are kept. Keys
  // inside the map are sorted, which puts "low" before "xhigh". The array form may stop after its
  // five required members.
  const std::vector<Case> cases = {
      {R"({"provider":"p","id":"m","name":"M","reasoning":true,"input":["text","image"],"extra":{}})",
       R"({"provider":"p","id":"m","name":"M","reasoning":true,"input":["text","image"]})"},
      {R"({"free":true,"contextWindow":200000,"thinkingLevelMap":{"xhigh":"x","low":null},"input":[],"reasoning":false,"name":"N","id":"i","provider":"q"})",
       R"({"provider":"q","id":"i","name":"N","reasoning":false,"input":[],"thinkingLevelMap":{"low":null,"xhigh":"x"},"contextWindow":200000,"free":true})"},
      {R"({"provider":"p","id":"m","name":"M","reasoning":true,"input":[],"contextWindow":0,"thinkingLevelMap":{},"free":false})",
       R"({"provider":"p","id":"m","name":"M","reasoning":true,"input":[]})"},
      {R"({"provider":"p","id":"m","name":"M","reasoning":true,"input":[],"contextWindow":null,"thinkingLevelMap":null})",
       R"({"provider":"p","id":"m","name":"M","reasoning":true,"input":[]})"},
      {R"({"provider":"p","id":"m","name":"M","reasoning":true,"input":[],"thinkingLevelMap":[1],"contextWindow":-5})",
       R"({"provider":"p","id":"m","name":"M","reasoning":true,"input":[],"thinkingLevelMap":[1],"contextWindow":-5})"},
      {R"(["p","m","M",true,["text"]])", R"({"provider":"p","id":"m","name":"M","reasoning":true,"input":["text"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // The reader takes a list, so the single entry is wrapped in an array.
    const auto list = ModelInfo::deserialize_list(json::array({json::parse(c.entry)}));
    // These two checks must stop the test, because list->front() below needs a list that was read
    // and is not empty.
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(core::models::to_text(list->front()), c.written);
  }
}

TEST(ModelRecords, ReadingErrorsNameTheRecordAndTheFirstMissingMember) {
  struct Case {
    const char* value;
    const char* message;
  };
  // When several members are missing, the first in declaration order is reported:
  // {"id":"m","reasoning":true} also lacks name and input, but the message names provider. A valid
  // first entry does not save the list from a bad second one. The array ["p","m"] stops at length
  // 2 because the third position, name, is required.
  const std::vector<Case> cases = {
      {R"([{"provider":"p","id":"m","name":"M","reasoning":true,"input":[]},{"id":"m","reasoning":true}])",
       "missing field `provider`"},
      {R"([{"provider":"p","id":"m","input":[]}])", "missing field `name`"},
      {R"([{"provider":"p","id":"m","name":"M","input":[]}])", "missing field `reasoning`"},
      {R"([{"provider":"p","id":"m","name":"M","reasoning":true,"input":[],"contextWindow":1.5}])",
       "invalid type: floating point `1.5`, expected i64"},
      {R"([{"provider":"p","id":"m","name":"M","reasoning":true,"input":[],"contextWindow":9223372036854775808}])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([["p","m"]])", "invalid length 2, expected struct ModelInfo with 8 elements"},
      {R"(["p"])", "invalid type: string \"p\", expected struct ModelInfo"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto list = ModelInfo::deserialize_list(json::parse(c.value));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, c.message);
  }
}

TEST(ModelRecords, ModelRefsReadFromValuesAndWriteBothWays) {
  // The keys may come in any order, and the unknown "x" is ignored.
  const auto model = ModelRef::deserialize(json::parse(R"({"id":"m","provider":"p","x":1})"));
  ASSERT_TRUE(model);
  EXPECT_EQ(*model, (ModelRef{"p", "m"}));
  EXPECT_EQ(ModelRef::deserialize(json::parse(R"(["p","m"])")).value(), (ModelRef{"p", "m"}));
  EXPECT_EQ(ModelRef::deserialize(json::parse(R"({"provider":"p"})")).error().message, "missing field `id`");
  // A default-constructed json is null, and null is refused rather than read as an empty
  // reference.
  EXPECT_EQ(ModelRef::deserialize(json()).error().message, "invalid type: null, expected struct ModelRef");
  EXPECT_EQ(ModelRef::deserialize(json::parse(R"(["p"])")).error().message,
            "invalid length 1, expected struct ModelRef with 2 elements");

  EXPECT_EQ(core::models::to_text(ModelRef{"p", "m"}), R"({"provider":"p","id":"m"})");
  // The byte FF is not valid UTF-8. It is written as U+FFFD, the bytes EF BF BD, so a damaged
  // provider name still gives valid output instead of an exception.
  EXPECT_EQ(core::models::to_text(ModelRef{"p\xff", "m"}), "{\"provider\":\"p\xEF\xBF\xBD\",\"id\":\"m\"}");
  // The value form sorts its keys, putting id first, whereas the text form above starts with
  // provider. The two are therefore not interchangeable where the exact bytes matter.
  EXPECT_EQ(core::models::to_value(ModelRef{"p", "m"}).dump(), R"({"id":"m","provider":"p"})");
}

TEST(ModelRecords, DiscoveredModelsReadFromTextAndWriteAsSortedValues) {
  struct Case {
    const char* text;
    const char* written;
  };
  // An empty ownedBy and null numbers are left out, but a maxTokens of 0 is kept. That differs
  // from a catalogue entry, where a contextWindow of 0 is dropped.
  const std::vector<Case> cases = {
      {R"({"id":"m","name":"M","reasoning":false,"input":["text"]})",
       R"({"id":"m","input":["text"],"name":"M","reasoning":false})"},
      {R"({"id":"m","name":"M","ownedBy":"","reasoning":false,"input":[],"contextWindow":null,"maxTokens":null})",
       R"({"id":"m","input":[],"name":"M","reasoning":false})"},
      {R"({"maxTokens":0,"contextWindow":131072,"ownedBy":"me","input":[],"reasoning":true,"name":"M","id":"m"})",
       R"({"contextWindow":131072,"id":"m","input":[],"maxTokens":0,"name":"M","ownedBy":"me","reasoning":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The case holds one object, and the brackets turn it into the list that is read.
    const auto models = core::read::from_text<std::vector<DiscoveredModel>>("[" + std::string(c.text) + "]");
    ASSERT_TRUE(models) << models.error().message;
    ASSERT_EQ(models->size(), 1u);
    EXPECT_EQ(core::models::to_value(models->front()).dump(), c.written);
  }
  // Two positions fill id and name, and the next member is required, so the short array is
  // refused. As with the approval modes, text after the compared beginning is not fixed by the
  // test.
  const auto short_form = core::read::from_text<std::vector<DiscoveredModel>>(R"([["m","M"]])");
  ASSERT_FALSE(short_form);
  EXPECT_TRUE(short_form.error().message.starts_with("invalid length 2, expected struct DiscoveredModel with 7 elements"))
      << short_form.error().message;
}

}  // namespace
