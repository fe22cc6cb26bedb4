// A custom MCP server as the user types it: a URL, or a command line split the way a shell would
// split it into the argument vector the agent daemon starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/mcp/custom_server.hpp"

namespace {

using nlohmann::json;

struct SplitCase {
  const char* text;
  std::vector<std::string> words;
  const char* error = "";
};

TEST(SplitCommand, SplitsLikeAShell) {
  const SplitCase cases[] = {
      {"npx -y  server", {"npx", "-y", "server"}},
      {"  \t", {}},
      {R"(run "two words" x)", {"run", "two words", "x"}},
      {"a b ''", {"a", "b", ""}},
      {R"(a "" b)", {"a", "", "b"}},
      {R"(one\ word)", {"one word"}},
      {R"(x 'c:\dir\file')", {"x", R"(c:\dir\file)"}},
      {R"("say \"hi\"")", {R"(say "hi")"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"(it'"'s)", {R"(it"s)"}},
      {"tab\u00a0sep", {"tab", "sep"}},
      {R"(run "open)", {}, "the command has an unclosed quote"},
      {"run 'open", {}, "the command has an unclosed quote"},
      {R"(run \)", {}, "the command ends in a backslash"},
      {R"(run "end\)", {}, "the command ends in a backslash"},
  };
  for (const auto& c : cases) {
    const auto words = relay::mcp::split_command(c.text);
    if (*c.error != '\0') {
      ASSERT_FALSE(words) << c.text;
      EXPECT_EQ(words.error().status, 400) << c.text;
      EXPECT_EQ(words.error().message, c.error) << c.text;
    } else {
      ASSERT_TRUE(words) << c.text << ": " << words.error().message;
      EXPECT_EQ(*words, c.words) << c.text;
    }
  }
}

struct ConfigCase {
  const char* text;
  json config;
  const char* error = "";
};

TEST(CustomConfig, AUrlOrACommandAndItsArguments) {
  const ConfigCase cases[] = {
      {"  https://mcp.example.test/sse \n", {{"url", "https://mcp.example.test/sse"}}},
      {"http://", {{"url", "http://"}}},
      {"https://mcp.example.test/a b", nullptr, "a server URL has no spaces"},
      {"HTTPS://mcp.example.test", {{"command", "HTTPS://mcp.example.test"}, {"args", json::array()}}},
      {R"(node "my server.js" --port 3)", {{"command", "node"}, {"args", {"my server.js", "--port", "3"}}}},
      {"", nullptr, "give the server's URL, or the command that starts it"},
      {" \u3000 ", nullptr, "give the server's URL, or the command that starts it"},
      {"npx 'unclosed", nullptr, "the command has an unclosed quote"},
  };
  for (const auto& c : cases) {
    const auto config = relay::mcp::custom_config(c.text);
    if (*c.error != '\0') {
      ASSERT_FALSE(config) << c.text;
      EXPECT_EQ(config.error().status, 400) << c.text;
      EXPECT_EQ(config.error().message, c.error) << c.text;
    } else {
      ASSERT_TRUE(config) << c.text << ": " << config.error().message;
      EXPECT_EQ(*config, c.config) << c.text;
    }
  }
}

}  // namespace
