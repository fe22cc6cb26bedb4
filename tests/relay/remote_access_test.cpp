/*
 * Checks which stored texts read_stored turns into a remote access setting and which it refuses.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/remote_access.hpp"

TEST(RemoteAccessStored, ReadsTheSetting) {
  struct Case {
    std::string text;
    bool allow_lan;
    std::optional<std::string> kept_for;
  };
  // The array form is read by position: "[true]" sets only allow_lan, and "[]" leaves both at
  // their defaults, as "{}" does.
  const std::vector<Case> cases = {
      {"{}", false, std::nullopt},
      {R"({"allowLan":true})", true, std::nullopt},
      {R"({"allowLan":true,"keptFor":"Studio"})", true, "Studio"},
      {R"({"keptFor":null,"other":[1]})", false, std::nullopt},
      {"[true]", true, std::nullopt},
      {R"([false,"Air"])", false, "Air"},
      {"[]", false, std::nullopt},
      {" {\"allowLan\":true}\n", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto stored = relay::remote_access::read_stored(c.text);
    // Stops the test before stored is dereferenced without a value.
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_EQ(stored->allow_lan, c.allow_lan);
    EXPECT_EQ(stored->kept_for, c.kept_for);
  }
}

TEST(RemoteAccessStored, RefusesDamagedSettings) {
  // Refusal covers more than broken syntax: a null or string allowLan and a repeated key are
  // well-formed JSON but still give no setting.
  for (const char* text : {R"({"allowLan":null})", R"({"allowLan":true,"allowLan":false})", R"({"allowLan":true} x)",
                           R"({"allowLan":"yes"})", "[true,null,1]", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(relay::remote_access::read_stored(text).has_value());
  }
}
