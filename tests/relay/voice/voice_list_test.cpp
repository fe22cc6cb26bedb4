#include <string>

#include <gtest/gtest.h>

#include "relay/voice/voice_list.hpp"
#include "tests/support/base/nested_json.hpp"

namespace relay::voice {
namespace {

TEST(ReadVoiceList, TakesOnlyWellShapedVoices) {
  struct Case {
    std::string body;
    std::string written;
  };
  const std::string unreadable =
      R"({"available":false,"voices":[],"defaultVoice":"","reason":")" + std::string(kUnreadableList) + "\"}";
  const Case cases[] = {
      {R"({"voices":[{"id":"a"},{"id":"b","name":"B","extra":1}]})",
       R"({"available":true,"voices":[{"id":"a","name":"","language":"","gender":""},)"
       R"({"id":"b","name":"B","language":"","gender":""}],"defaultVoice":"a","reason":""})"},
      {R"({"voices":[["x","X","en-GB","female"],["y"]],"default":"y"})",
       R"({"available":true,"voices":[{"id":"x","name":"X","language":"en-GB","gender":"female"},)"
       R"({"id":"y","name":"","language":"","gender":""}],"defaultVoice":"y","reason":""})"},
      {R"({"voices":[{"id":"a","name":7}]})", R"({"available":true,"voices":[],"defaultVoice":"af_heart","reason":""})"},
      {R"({"voices":[{"id":"a","id":"b"}]})", R"({"available":true,"voices":[],"defaultVoice":"af_heart","reason":""})"},
      {R"({"voices":[["a","b","c","d","e"]]})", R"({"available":true,"voices":[],"defaultVoice":"af_heart","reason":""})"},
      {R"({"voices":[{"id":"a"},3]})", R"({"available":true,"voices":[],"defaultVoice":"af_heart","reason":""})"},
      {R"({"voices":{"id":"a"},"default":"z"})", R"({"available":true,"voices":[],"defaultVoice":"z","reason":""})"},
      {R"({"voices":[],"default":"x"})", R"({"available":true,"voices":[],"defaultVoice":"x","reason":""})"},
      {R"({"voices":[{"id":"a"}],"default":""})",
       R"({"available":true,"voices":[{"id":"a","name":"","language":"","gender":""}],"defaultVoice":"a","reason":""})"},
      {R"([1,2])", R"({"available":true,"voices":[],"defaultVoice":"af_heart","reason":""})"},
      {"{\"voices\":[", unreadable},
      {R"({"voices":[],"default":"x","more":)" + test_support::nested_arrays() + "}", unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    EXPECT_EQ(write_voice_list(read_voice_list(c.body)), c.written);
  }
}

}  // namespace
}  // namespace relay::voice
