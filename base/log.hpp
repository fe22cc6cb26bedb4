#pragma once
// Logging set-up. Every module logs through a named logger (`base::log::get("relay")`); what is shown
// is decided by filter directives from the environment variable PELORIN_LOG, for example "info" or
// "warn,relay=debug": a bare level sets the default (info when none is given), and "target=level"
// sets the level of the logger of that name and of loggers below it ("relay::ws" is below "relay").
// A directive that cannot be read is reported once and ignored. NO_COLOR turns colour off.
//
// Never log keys, tokens, passwords, or whole requests and commands that may carry them.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

namespace base::log {

using Level = spdlog::level::level_enum;

struct Filter {
  Level default_level = Level::info;
  std::vector<std::pair<std::string, Level>> targets;

  // The level of the most specific target that covers the name, else the default.
  Level level_for(std::string_view logger_name) const;
};

struct ParsedFilter {
  Filter filter;
  std::vector<std::string> bad_directives;
};

// Directives separated by commas; blanks around them and empty ones are ignored. Levels are trace,
// debug, info, warn, error and off, in any letter case.
ParsedFilter parse_filter(std::string_view directives);

struct Settings {
  std::string directives;
  bool color = true;
};

// PELORIN_LOG gives the directives; colour is off when NO_COLOR is set.
Settings settings_from_environment();

// Applies the settings to every logger, those already handed out included, and writes to standard
// error (or to `sink`, when one is given). Bad directives are reported as one warning each.
// Loggers handed out before any configure call take the settings of the environment.
void configure(const Settings& settings);
void configure(const Settings& settings, std::shared_ptr<spdlog::sinks::sink> sink);

std::shared_ptr<spdlog::logger> get(std::string_view name);

}  // namespace base::log
