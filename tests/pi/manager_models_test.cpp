/*
 * Feeds JSON replies and single model entries to the manager's readers and compares the resulting
 * structs. model_infos walks the list under data.models, while read_model_info turns one entry
 * into a ModelInfo or nothing, so the later tests call it directly to check one member at a time.
 * Across all of them a member of the wrong type counts as absent, and just a bad provider or id
 * costs the whole entry. The last test reads a model reference from a state reply, where absent
 * texts become empty strings.
 */
#include "pi/manager/models.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using core::models::ModelInfo;
using nlohmann::json;

json wrapped(const std::string& models) { return json::parse(R"({"success":true,"data":{"models":)" + models + "}}"); }

// The second entry is dropped for its empty provider and the third for not being an object,
// without spoiling the first. The window 128000.9 loses its fraction, and two zero costs set free
// although the entry has no such member.
TEST(ModelInfos, KeepsTheEntriesThatReadInOrder) {
  const auto models = pi::manager::model_infos(wrapped(R"([
    {"provider":"p","id":"m","contextWindow":128000.9,"cost":{"input":0,"output":0}},
    {"provider":"","id":"x"},
    7
  ])"));
  ModelInfo expected;
  expected.provider = "p";
  expected.id = "m";
  expected.context_window = 128000;
  expected.free = true;
  EXPECT_EQ(models, std::vector<ModelInfo>{expected});

  // A list of the wrong type, a missing list, a list outside data and a reply that is no object
  // each give an empty result, not an exception.
  for (const char* reply : {R"({"data":{"models":{}}})", R"({"data":{}})", R"({"models":[{"provider":"p","id":"m"}]})",
                            R"([])"}) {
    SCOPED_TRACE(reply);
    EXPECT_TRUE(pi::manager::model_infos(json::parse(reply)).empty());
  }
}

TEST(ModelInfos, ReadsEachMemberOnlyWhenItHasItsType) {
  const auto full = pi::manager::read_model_info(json::parse(R"({"provider":"p","id":"m","name":"M","reasoning":true,
    "input":["text",3,"image",null],"thinkingLevelMap":{"high":"x"},"contextWindow":200000})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->name, "M");
  EXPECT_TRUE(full->reasoning);
  // Items that are not strings are skipped one by one, so 3 and null go while the order of the
  // rest stays.
  EXPECT_EQ(full->input, (std::vector<std::string>{"text", "image"}));
  EXPECT_EQ(full->thinking_level_map, json::parse(R"({"high":"x"})"));
  EXPECT_EQ(full->context_window, 200000);

  const auto odd = pi::manager::read_model_info(json::parse(R"({"provider":"p","id":"m","name":5,"reasoning":"yes",
    "input":"text","thinkingLevelMap":["high"],"contextWindow":"128000"})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->name, "");
  EXPECT_FALSE(odd->reasoning);
  EXPECT_TRUE(odd->input.empty());
  EXPECT_FALSE(odd->thinking_level_map);
  EXPECT_FALSE(odd->context_window);

  for (const char* entry : {R"({"provider":"p"})", R"({"provider":"p","id":""})", R"({"provider":1,"id":"m"})",
                            R"(["p","m"])", R"("p/m")"}) {
    SCOPED_TRACE(entry);
    EXPECT_FALSE(pi::manager::read_model_info(json::parse(entry)));
  }
}

TEST(ModelInfos, ContextWindowsAreWholeNumbersClampedToTheRange) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Fractions are cut toward zero, so -5.5 gives -5. The value 18446744073709551615 is 2^64 - 1,
  // which fits an unsigned 64-bit integer but not a signed one, and has to end at the maximum
  // instead of wrapping to -1.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"1e30", kMax}, {"-1e30", kMin}, {"-5.5", -5}, {"0.99", 0}, {"18446744073709551615", kMax}, {"4096", 4096},
  };
  for (const auto& [number, expected] : cases) {
    SCOPED_TRACE(number);
    const auto model = pi::manager::read_model_info(json::parse(R"({"provider":"p","id":"m","contextWindow":)" + number + "}"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->context_window, expected);
  }
}

TEST(ModelInfos, AModelIsFreeWhenSaidSoOrWhenBothCostsAreZero) {
  // Either sign is enough: zero costs outweigh "free":false, and "free":true outweighs costs of 3
  // and 15. A missing cost or the text "0" is not a zero, so neither makes a model free.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"("free":false,"cost":{"input":0,"output":0})", true},
      {R"("free":true,"cost":{"input":3,"output":15})", true},
      {R"("cost":{"input":0.0,"output":0})", true},
      {R"("cost":{"input":0,"output":1})", false},
      {R"("cost":{"input":0})", false},
      {R"("cost":{"input":"0","output":0})", false},
      {R"("free":"true")", false},
      {R"("unused":0)", false},
  };
  for (const auto& [members, expected] : cases) {
    SCOPED_TRACE(members);
    const auto model = pi::manager::read_model_info(json::parse(R"({"provider":"p","id":"m",)" + members + "}"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->free, expected);
  }
}

TEST(ModelRefFromState, ReadsTheTextsBelowData) {
  EXPECT_EQ(pi::manager::model_ref_from_state(json::parse(R"({"data":{"model":{"provider":"p","id":"m"}}})")),
            (core::models::ModelRef{"p", "m"}));
  EXPECT_EQ(pi::manager::model_ref_from_state(json::parse(R"({"data":{"model":{"provider":1}}})")),
            (core::models::ModelRef{"", ""}));
  EXPECT_EQ(pi::manager::model_ref_from_state(json::parse(R"({"model":{"provider":"p","id":"m"}})")),
            (core::models::ModelRef{"", ""}));
}

}  // namespace
