/*
 * Checks how an endpoint's model list becomes a catalog, and how one chosen model is checked and
 * cleaned. The catalog tests pass JSON and a base URL to parse_model_catalog, then compare the
 * DiscoveredModel values it yields, their order, and the JSON written back from them. The
 * validation tests start from a model built in memory, change what a case is about, and compare
 * either the error text or the cleaned result. No server is started; the URLs are plain values
 * handed to the parser.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pi/models/catalog.hpp"
#include "pi/models/validate.hpp"

namespace {

using core::models::DiscoveredModel;
using nlohmann::json;
using pi::models::parse_model_catalog;

// The one model read from a list holding only `element`.
DiscoveredModel only(const char* element) {
  // The braced pair starts with text, so nlohmann::json makes it an object with the member "data",
  // not an array.
  auto catalog = parse_model_catalog(json{{"data", json::array({json::parse(element)})}}, "http://h/v1");
  EXPECT_TRUE(catalog.has_value()) << element;
  // ASSERT macros need a function returning void, so the guard is written out here. It keeps
  // front() from being called on an empty list.
  if (!catalog || catalog->models.size() != 1) return {};
  return catalog->models.front();
}

// A limit can stand in several members. A zero, negative, malformed or non-numeric candidate is
// passed over for the next one; with -5 followed by 4096.9, the second is taken and cut to 4096.
TEST(ModelCatalog, ReadsTheLimitsFromTheFirstPositiveCandidate) {
  struct Case {
    const char* element;
    std::optional<std::int64_t> context;
    std::optional<std::int64_t> output;
  };
  // Text counts when it is all digits with at most one leading plus, so "+7" is 7 while " 5", "5x"
  // and "+-5" are not numbers. Overflow depends on the type: a twenty-digit text is passed over,
  // but a JSON number too large for int64 becomes INT64_MAX. For the output limit, the nested
  // top_provider value 2048 wins over max_tokens 9.
  const Case cases[] = {
      {R"({"id":"m","context_length":"131072"})", 131072, std::nullopt},
      {R"({"id":"m","context_length":"+7","max_tokens":"-3"})", 7, std::nullopt},
      {R"({"id":"m","context_length":0,"top_provider":{"context_length":32768}})", 32768, std::nullopt},
      {R"({"id":"m","context_length":-5,"max_model_len":4096.9})", 4096, std::nullopt},
      {R"({"id":"m","context_length":" 5","max_model_len":"5x"})", std::nullopt, std::nullopt},
      {R"({"id":"m","context_length":"99999999999999999999","max_model_len":true})", std::nullopt, std::nullopt},
      {R"({"id":"m","context_length":"+-5","max_model_len":[5]})", std::nullopt, std::nullopt},
      {R"({"id":"m","context_length":18446744073709551615})", INT64_MAX, std::nullopt},
      {R"({"id":"m","context_length":1e300})", INT64_MAX, std::nullopt},
      {R"({"id":"m","top_provider":"x","max_model_len":null})", std::nullopt, std::nullopt},
      {R"({"id":"m","max_completion_tokens":0,"top_provider":{"max_completion_tokens":"2048"},"max_tokens":9})",
       std::nullopt, 2048},
      {R"({"id":"m","max_tokens":512.5})", std::nullopt, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    const auto model = only(c.element);
    EXPECT_EQ(model.context_window, c.context);
    EXPECT_EQ(model.max_tokens, c.output);
  }
}

TEST(ModelCatalog, ReadsNamesOwnersReasoningAndInput) {
  // One byte too long. A name of 241 bytes is replaced by the id, whereas an owner of 161 bytes
  // becomes empty and one of 160 is kept.
  const std::string long_name(241, 'n');
  struct Case {
    std::string element;
    DiscoveredModel model;
  };
  // The expected fields are id, name, owner, reasoning, input, context window and output limit, in
  // that order. A supported parameter that matches after trimming and lower-casing sets reasoning
  // even beside "reasoning":false, but the text "yes" does not. Input begins with "text" in each
  // row, and "Vision" adds "image".
  const Case cases[] = {
      {R"({"id":"  m  "})", {"m", "m", "", false, {"text"}, {}, {}}},
      {R"({"id":"m","name":" Model M ","owned_by":" org "})", {"m", "Model M", "org", false, {"text"}, {}, {}}},
      {R"({"id":"m","name":"  ","owned_by":7})", {"m", "m", "", false, {"text"}, {}, {}}},
      {R"({"id":"m","name":")" + long_name + R"(","owned_by":")" + std::string(161, 'o') + R"("})",
       {"m", "m", "", false, {"text"}, {}, {}}},
      {R"({"id":"m","owned_by":")" + std::string(160, 'o') + R"("})", {"m", "m", std::string(160, 'o'), false, {"text"}, {}, {}}},
      {R"({"id":"m","supported_parameters":[" Reasoning_Effort ", 3],"reasoning":false})", {"m", "m", "", true, {"text"}, {}, {}}},
      {R"({"id":"m","reasoning":true})", {"m", "m", "", true, {"text"}, {}, {}}},
      {R"({"id":"m","reasoning":"yes"})", {"m", "m", "", false, {"text"}, {}, {}}},
      {R"({"id":"m","architecture":{"input_modalities":["Vision"]}})", {"m", "m", "", false, {"text", "image"}, {}, {}}},
      {R"({"id":"m","input_modalities":["text"," IMAGE "],"architecture":{"input_modalities":["image"]}})",
       {"m", "m", "", false, {"text", "image"}, {}, {}}},
      {R"({"id":"m","input_modalities":"image"})", {"m", "m", "", false, {"text"}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    // The whole model is compared, so a limit that appears from nowhere also fails the row.
    EXPECT_EQ(only(c.element.c_str()), c.model);
  }
}

TEST(ModelCatalog, DropsUnusableAndRepeatedEntriesAndSortsByName) {
  // The raw string is closed and reopened to splice in two generated ids: the one of 241 bytes is
  // dropped, the one of 240 is kept. Ids differ by case, so "b" and "B" are separate models.
  const json answer = json::parse(R"({"data":[
      {"id":"b","name":"beta"},
      {"id":"A1","name":"Alpha"},
      {"id":"b","name":"second b"},
      {"id":"a2","name":"alpha"},
      {"id":")" + std::string(241, 'x') + R"("},
      {"id":")" + std::string(240, 'y') + R"("},
      {"id":7}, {"id":""}, {"id":"  "}, "text", null, {"name":"no id"},
      {"id":"B"}
  ]})");
  const auto catalog = parse_model_catalog(answer, "http://h/v1");
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  EXPECT_EQ(catalog->base_url, "http://h/v1");
  EXPECT_EQ(catalog->suggested_provider, "");
  std::vector<std::string> ids;
  for (const auto& model : catalog->models) ids.push_back(model.id);
  // "Alpha" before "alpha" as the answer had them; "B" and "beta" by their lower-case bytes.
  EXPECT_EQ(ids, (std::vector<std::string>{"A1", "a2", "B", "b", std::string(240, 'y')}));
  // Index 3 is the id "b", listed twice in the answer; the name shows that the first entry won
  // over "second b".
  EXPECT_EQ(catalog->models[3].name, "beta");

  // The empty owner and the absent limits leave no member in the written object, while a false
  // reasoning is still written.
  const json written = pi::models::to_value({"http://h/v1", "h", {catalog->models[0]}});
  EXPECT_EQ(written, json::parse(R"({"baseUrl":"http://h/v1","suggestedProvider":"h",
      "models":[{"id":"A1","name":"Alpha","reasoning":false,"input":["text"]}]})"));
}

// An empty list and a list whose entries are all dropped give the same error.
TEST(ModelCatalog, NothingUsableIsAnError) {
  for (const char* answer : {R"({"data":[]})", R"({"data":[{"id":""},{"id":3},[]]})"}) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(parse_model_catalog(json::parse(answer), "http://h").error(), "the endpoint returned no usable models");
  }
}

// Validation refuses bad ids, names and limits with a message, but silently repairs surrounding
// blanks, an empty name and unknown input kinds.
TEST(ValidateDiscoveredModel, CleansAChosenModelOrNamesWhatIsWrong) {
  auto model = [](std::string id, std::string name) { return DiscoveredModel{std::move(id), std::move(name), "", false, {"text"}, {}, {}}; };
  auto with = [&](auto change) {
    auto m = model("m", "M");
    change(m);
    return m;
  };
  struct Case {
    const char* what;
    DiscoveredModel given;
    std::string message;
  };
  // The explicit length 3 keeps the NUL inside the id; built from the bare literal, the string
  // would end after "m". Messages quote the trimmed id, so " m " is reported as m.
  const Case refused[] = {
      {"empty id", model(" ", "M"), "model ID is invalid"},
      {"id with a line feed", model("m\nx", "M"), "model ID is invalid"},
      {"id with a NUL", model(std::string("m\0x", 3), "M"), "model ID is invalid"},
      {"id too long", model(std::string(241, 'i'), "M"), "model ID is invalid"},
      {"name with a line feed", model(" m ", "a\nb"), "model name for m is invalid"},
      {"name with a carriage return", model("m", "a\rb"), "model name for m is invalid"},
      {"name too long", model("m", std::string(241, 'n')), "model name for m is invalid"},
      {"context window too large", with([](auto& m) { m.context_window = 100'000'001; }), "context window for m is invalid"},
      {"negative context window", with([](auto& m) { m.context_window = -1; }), "context window for m is invalid"},
      {"output limit too large", with([](auto& m) { m.max_tokens = 10'000'001; }), "output limit for m is invalid"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pi::models::validate_discovered_model(c.given).error(), c.message);
  }

  // Both limits sit exactly on their maximum and pass; one more is refused above. The blank name
  // takes the trimmed id, and filtering the input drops "audio" but keeps the order and the
  // repeated "image".
  auto largest = with([](auto& m) {
    m.id = "  m  ";
    m.name = "";
    m.owned_by = "org";
    m.reasoning = true;
    m.context_window = 100'000'000;
    m.max_tokens = 10'000'000;
    m.input = {"image", "audio", "text", "image"};
  });
  EXPECT_EQ(pi::models::validate_discovered_model(largest),
            (DiscoveredModel{"m", "m", "org", true, {"image", "text", "image"}, 100'000'000, 10'000'000}));
  // "text" is not added while a known kind remains. It stands in only when nothing is left, as the
  // next two checks show.
  EXPECT_EQ(pi::models::validate_discovered_model(with([](auto& m) { m.input = {"image", "audio"}; }))->input,
            std::vector<std::string>{"image"});
  EXPECT_EQ(pi::models::validate_discovered_model(with([](auto& m) { m.input = {"audio"}; }))->input,
            std::vector<std::string>{"text"});
  EXPECT_EQ(pi::models::validate_discovered_model(with([](auto& m) { m.input = {}; }))->input,
            std::vector<std::string>{"text"});
}

}  // namespace
