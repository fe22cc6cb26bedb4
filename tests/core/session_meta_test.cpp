/*
 * Pins how session summaries move between JSON and SessionMeta, both through a parsed value and
 * straight from text. Several tests start from kRequiredOnly, and summary lays single changes over
 * it so that a case differs from a good record in one place. The json type sorts its keys, so
 * output in declaration order has to come from the writer, not from the input.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/session.hpp"

namespace {

using core::session::SessionMeta;
using core::session::SessionStatus;
using nlohmann::json;

// The 15 required members, in declaration order.
const std::string kRequiredOnly =
    R"({"id":"s1","cwd":"/w","projectName":"w","projectPath":"/w","projectHidden":false,"name":"chat",)"
    R"("preview":"hi","updatedAt":"2026-01-02T03:04:05Z","updatedUnixMs":-5,"messageCount":3,"hasImages":false,)"
    R"("status":"idle","managed":true,"pinned":false,"archived":true})";

// A summary with the required members and `changes` applied on top.
json summary(const json& changes) {
  // Parsed anew on each call, so the changes of one case can't leak into the next.
  json value = json::parse(kRequiredOnly);
  // Replaces whole top-level members or adds new ones. Nested objects aren't merged and nothing
  // can be removed, which is why missing members are tested with erase further down.
  for (const auto& [key, member] : changes.items()) value[key] = member;
  return value;
}

TEST(SessionMeta, RequiredMembersAloneReadAndWriteBackUnchanged) {
  const auto meta = SessionMeta::deserialize(json::parse(kRequiredOnly));
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->backend, "");
  EXPECT_EQ(meta->provider, "");
  EXPECT_EQ(meta->model_id, "");
  EXPECT_EQ(meta->thinking, "");
  EXPECT_FALSE(meta->working || meta->external || meta->busy);
  EXPECT_FALSE(meta->container);
  EXPECT_EQ(meta->updated_unix_ms, -5);
  EXPECT_EQ(meta->status, SessionStatus::idle);
  // The constant has no blanks between members, so equal text also proves that the eight optional
  // members left at their defaults aren't written.
  EXPECT_EQ(core::session::to_text(*meta), kRequiredOnly);
}

TEST(SessionMeta, EveryMemberSurvivesARoundTrip) {
  // Holds all 23 members, and each optional one has a value other than its default. An empty
  // string or a false flag there would be left out on writing and the texts would differ.
  const std::string full =
      R"({"id":"s2","backend":"opencode","cwd":"/w","projectName":"w","projectPath":"/w","projectHidden":true,)"
      R"("name":"chat \"one\"","preview":"line\nbreak","updatedAt":"2026-01-02T03:04:05.5Z","updatedUnixMs":1767323045500,)"
      R"("provider":"p","modelId":"m","thinking":"high","messageCount":12,"hasImages":true,"status":"running",)"
      R"("managed":false,"working":true,"external":true,"busy":true,"pinned":true,"archived":false,)"
      R"("container":{"name":"c","label":"L","containerHome":"/home/c","hostHome":"/Users/me","runDir":"/run/c"}})";
  const auto from_value = SessionMeta::deserialize(json::parse(full));
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(core::session::to_text(*from_value), full);
  const auto from_text = core::read::from_text<SessionMeta>(full);
  ASSERT_TRUE(from_text) << from_text.error().message;
  // The two ways of reading must agree on the whole record, not just on the text written from it.
  EXPECT_EQ(*from_text, *from_value);
}

TEST(SessionMeta, WritesOnlyTheFlagsThatAreSet) {
  auto meta = SessionMeta::deserialize(summary({{"busy", true}, {"working", false}, {"external", false}}));
  ASSERT_TRUE(meta) << meta.error().message;
  const std::string text = core::session::to_text(*meta);
  // Also checks the neighbours: with busy directly after managed, there is no room for working or
  // external in between.
  EXPECT_NE(text.find(R"("managed":true,"busy":true,"pinned":false)"), std::string::npos) << text;
  // Searches the whole text, so no value in the base summary may contain these words.
  EXPECT_EQ(text.find("working"), std::string::npos);
  EXPECT_EQ(text.find("external"), std::string::npos);
}

TEST(SessionMeta, ReadsOrRefusesMembers) {
  struct Case {
    json changes;
    std::string message;  // empty: reads
  };
  // Null stands for no container, but a flag such as busy refuses it. A status is a string or an
  // object with exactly one key, so both no key and two keys fail. Variant names are
  // case-sensitive, unknown members are ignored, and integer members refuse 1.5 and "3" instead of
  // converting them.
  const std::vector<Case> cases = {
      {{{"container", nullptr}}, ""},
      {{{"status", {{"idle", nullptr}}}}, ""},
      {{{"status", json::object()}}, "invalid value: map, expected map with a single key"},
      {{{"status", {{"idle", nullptr}, {"running", nullptr}}}}, "invalid value: map, expected map with a single key"},
      {{{"status", 1}}, "invalid type: integer `1`, expected string or map"},
      {{{"status", "Idle"}}, "unknown variant `Idle`, expected one of `running`, `active`, `idle`"},
      {{{"updatedUnixMs", 1.5}}, "invalid type: floating point `1.5`, expected i64"},
      {{{"messageCount", "3"}}, "invalid type: string \"3\", expected i64"},
      {{{"busy", nullptr}}, "invalid type: null, expected a boolean"},
      {{{"container", {{"label", "x"}}}}, "missing field `name`"},
      {{{"container", "c"}}, "invalid type: string \"c\", expected struct ContainerInfo"},
      {{{"unknown", {1, 2}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    const auto meta = SessionMeta::deserialize(summary(c.changes));
    EXPECT_EQ(meta ? "" : meta.error().message, c.message);
  }
  // With two members gone, only the one declared first is named.
  json without_cwd = json::parse(kRequiredOnly);
  without_cwd.erase("cwd");
  without_cwd.erase("name");
  EXPECT_EQ(SessionMeta::deserialize(without_cwd).error().message, "missing field `cwd`");
  // An array is read by position. The 23 elements are the 15 required members plus the eight
  // optional ones.
  EXPECT_EQ(SessionMeta::deserialize(json::array({"s1"})).error().message,
            "invalid length 1, expected struct SessionMeta with 23 elements");
  EXPECT_EQ(SessionMeta::deserialize("s1").error().message, "invalid type: string \"s1\", expected struct SessionMeta");
}

TEST(SessionMeta, ContainerWithOnlyANameIsWrittenWithAllFiveMembers) {
  // Only the name is required. Empty members inside a container are still written, unlike the
  // empty optional strings of SessionMeta.
  const auto container = core::session::ContainerInfo::deserialize({{"name", "c"}});
  ASSERT_TRUE(container) << container.error().message;
  EXPECT_EQ(container->label, "");
  EXPECT_EQ(container->run_dir, "");
  EXPECT_EQ(core::session::to_json(*container).dump(),
            R"({"name":"c","label":"","containerHome":"","hostHome":"","runDir":""})");
}

TEST(SessionStatus, ReadsAndWritesItsNames) {
  using core::session::deserialize_status;
  EXPECT_EQ(*deserialize_status("running"), SessionStatus::running);
  EXPECT_EQ(*deserialize_status({{"active", nullptr}}), SessionStatus::active);
  EXPECT_EQ(deserialize_status(nullptr).error().message, "invalid type: null, expected string or map");
  // From text, a wrong kind is reported as a syntax error with its place, while a parsed value of
  // the wrong kind gives an "invalid type" message, as for null above.
  EXPECT_EQ(core::read::from_text<SessionStatus>("5").error().message, "expected value at line 1 column 1");
  // This is a JSON string, so the dump has quotes, while name gives the bare text.
  EXPECT_EQ(core::session::to_value(SessionStatus::running).dump(), R"("running")");
  EXPECT_EQ(core::session::name(SessionStatus::idle), "idle");
}

}  // namespace
