/*
 * Reads a filter text such as "warn,relay=debug" into a default level and levels for named
 * loggers, then checks which lines reach a sink. The parser tests need no logger. The LogOutput
 * tests go through base::log::configure, whose settings outlive a single test, so the fixture logs
 * into its own stream and switches logging off afterwards. The last test covers the environment
 * variables that the settings come from.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using base::log::Level;

TEST(LogFilter, ReadsLevelsAndTargets) {
  struct Case {
    std::string directives;
    std::string logger;
    Level level;
  };
  const std::vector<Case> cases = {
      {"", "relay", Level::info},
      {"debug", "relay", Level::debug},
      {"WARN", "relay", Level::warn},
      {"warn,relay=debug", "relay", Level::debug},
      {"warn,relay=debug", "store", Level::warn},
      {"warn,relay=debug", "relay::ws", Level::debug},
      {"warn,relay=debug", "relay.ws", Level::debug},
      {"warn,relay=debug", "relayx", Level::warn},
      {"relay=debug,relay::ws=error", "relay::ws", Level::err},
      {"relay::ws=error,relay=debug", "relay::ws", Level::err},
      {" error , pi = trace ,", "pi", Level::trace},
      {"off", "core", Level::off},
      {"trace,info", "core", Level::info},
  };
  // The longest matching target wins whatever its place in the text. A target also covers names
  // below it after :: or a dot, so relay covers relay.ws but not relayx. Of two default levels the
  // later one holds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directives + " / " + c.logger);
    const auto parsed = base::log::parse_filter(c.directives);
    EXPECT_TRUE(parsed.bad_directives.empty());
    EXPECT_EQ(parsed.filter.level_for(c.logger), c.level);
  }
}

TEST(LogFilter, SetsBadDirectivesAsideAndKeepsTheRest) {
  const auto parsed = base::log::parse_filter("loud,relay=debug,=info,store=chatty,a b=info,warn");
  EXPECT_EQ(parsed.bad_directives, (std::vector<std::string>{"loud", "=info", "store=chatty", "a b=info"}));
  EXPECT_EQ(parsed.filter.level_for("relay"), Level::debug);
  // store=chatty was set aside, so store falls back to the default, warn.
  EXPECT_EQ(parsed.filter.level_for("store"), Level::warn);
}

class LogOutput : public ::testing::Test {
 protected:
  void configure(const std::string& directives) {
    // Empties the stream, so output() holds just what was logged since the latest configure call.
    output_.str("");
    // The true makes the sink flush after each message, so the text can be read at once.
    base::log::configure({directives, false}, std::make_shared<spdlog::sinks::ostream_sink_mt>(output_, true));
  }
  std::string output() const { return output_.str(); }
  // The sink refers to output_, which goes away with the fixture, so logging is turned off first.
  void TearDown() override { base::log::configure({"off", false}); }

 private:
  std::ostringstream output_;
};

TEST_F(LogOutput, FiltersEachNamedLogger) {
  configure("warn,relay=debug");
  base::log::get("relay")->debug("relay detail");
  base::log::get("store")->info("store detail");
  base::log::get("store")->warn("store trouble");
  EXPECT_NE(output().find("relay detail"), std::string::npos);
  EXPECT_EQ(output().find("store detail"), std::string::npos);
  EXPECT_NE(output().find("store trouble"), std::string::npos);
  EXPECT_NE(output().find("[relay]"), std::string::npos);
}

TEST_F(LogOutput, NewSettingsReachLoggersAlreadyHandedOut) {
  // Fetched before either configure call, so the trace line shows that later settings reach a
  // logger already held.
  const auto logger = base::log::get("core");
  configure("error");
  logger->warn("hidden");
  configure("core=trace");
  logger->trace("shown");
  EXPECT_EQ(output().find("hidden"), std::string::npos);
  EXPECT_NE(output().find("shown"), std::string::npos);
}

TEST_F(LogOutput, ReportsEachBadDirectiveOnce) {
  configure("loud,relay=debug");
  base::log::get("relay")->debug("first");
  base::log::get("relay")->debug("second");
  const std::string text = output();
  const auto report = text.find("`loud`");
  ASSERT_NE(report, std::string::npos);
  EXPECT_NE(text.find("PELORIN_LOG"), std::string::npos);
  EXPECT_EQ(text.find("`loud`", report + 1), std::string::npos);
  EXPECT_NE(text.find("second"), std::string::npos);
}

TEST(LogSettings, ComeFromTheEnvironment) {
  ::setenv("PELORIN_LOG", "warn,relay=debug", 1);
  ::unsetenv("NO_COLOR");
  auto settings = base::log::settings_from_environment();
  EXPECT_EQ(settings.directives, "warn,relay=debug");
  EXPECT_TRUE(settings.color);

  ::unsetenv("PELORIN_LOG");
  ::setenv("NO_COLOR", "1", 1);
  settings = base::log::settings_from_environment();
  EXPECT_EQ(settings.directives, "");
  EXPECT_FALSE(settings.color);
  ::unsetenv("NO_COLOR");
}

}  // namespace
