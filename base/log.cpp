/*
 * Keeps one process-wide registry of named loggers that share an output sink, with a filter that
 * gives each its level. configure() parses the directives, swaps the sink's destination and resets
 * the levels of existing loggers; get() returns a stored logger or makes one, first applying the
 * environment's settings if nothing is configured yet. Both hold the registry's lock throughout,
 * and their helpers must not take it again, since std::mutex is not recursive.
 */
#include "base/log.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace base::log {
namespace {

constexpr std::string_view kFilterVariable = "PELORIN_LOG";

std::string lowercase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return result;
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<Level> level_named(std::string_view name) {
  static const std::pair<std::string_view, Level> kLevels[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
      {"warn", Level::warn},   {"error", Level::err},   {"off", Level::off},
  };
  // The whole name must match: "WARN" is lowered and found, while "warning" gives nothing.
  const std::string lower = lowercase(name);
  for (const auto& [text, level] : kLevels) {
    if (lower == text) return level;
  }
  return std::nullopt;
}

// A target with any other character, such as a blank or a slash, makes its directive a bad one.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (const char c : target) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == ':' || c == '.' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// A prefix counts only at a name boundary: "relay" covers "relay", "relay::ws" and "relay.ws", but
// not "relayer".
bool covers(std::string_view target, std::string_view name) {
  if (!name.starts_with(target)) return false;
  const std::string_view rest = name.substr(target.size());
  return rest.empty() || rest.starts_with("::") || rest.starts_with(".");
}

// One sink shared by every logger, whose destination configure() swaps without touching the loggers.
struct Registry {
  // Guards the fields below. Loggers already handed out write to `output` without it, so that sink
  // must be the _mt kind, with a lock of its own.
  std::mutex mutex;
  bool configured = false;
  Filter filter;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> output = std::make_shared<spdlog::sinks::dist_sink_mt>();
  // std::less<> lets find() take a string_view without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  // Built on first use, so a logger can be fetched even while other files' statics are being
  // initialised.
  static Registry instance;
  return instance;
}

std::shared_ptr<spdlog::sinks::sink> standard_error(bool color) {
  return std::make_shared<spdlog::sinks::stderr_color_sink_mt>(color ? spdlog::color_mode::automatic
                                                                      : spdlog::color_mode::never);
}

// Callers hold the registry's lock.
std::vector<std::string> apply(Registry& state, const Settings& settings, std::shared_ptr<spdlog::sinks::sink> sink) {
  ParsedFilter parsed = parse_filter(settings.directives);
  state.filter = std::move(parsed.filter);
  // Replaces the list of destinations, so an earlier one gets no more output; a null sink means
  // standard error.
  state.output->set_sinks({sink ? std::move(sink) : standard_error(settings.color)});
  // Brings loggers made earlier to the new filter; later ones get their level in get().
  for (const auto& [name, logger] : state.loggers) logger->set_level(state.filter.level_for(name));
  state.configured = true;
  return std::move(parsed.bad_directives);
}

void report_bad_directives(Registry& state, const std::vector<std::string>& bad_directives) {
  if (bad_directives.empty()) return;
  // Built directly because get() would lock the mutex a second time. Its own level is warn, so
  // even a filter of "off" does not hide these reports.
  spdlog::logger reporter("log", state.output);
  reporter.set_level(Level::warn);
  for (const auto& directive : bad_directives) {
    reporter.warn("ignoring the log directive `{}` of {}: it is not a level or target=level", directive, kFilterVariable);
  }
}

}  // namespace

Level Filter::level_for(std::string_view logger_name) const {
  Level level = default_level;
  std::size_t matched_length = 0;
  bool matched = false;
  for (const auto& [target, target_level] : targets) {
    // The longest covering target wins, whatever the order. Covering targets of equal length are
    // the same text, and >= lets the later win: "relay=info,relay=debug" gives debug.
    if (covers(target, logger_name) && (!matched || target.size() >= matched_length)) {
      level = target_level;
      matched_length = target.size();
      matched = true;
    }
  }
  return level;
}

ParsedFilter parse_filter(std::string_view directives) {
  ParsedFilter parsed;
  std::size_t start = 0;
  // For "warn,relay=debug", 16 characters long, the pieces are 0 to 4 and 5 to 16; start then
  // becomes 17 and the loop ends. A trailing comma only adds an empty piece, which is skipped.
  while (start <= directives.size()) {
    const std::size_t comma = std::min(directives.find(',', start), directives.size());
    const std::string_view directive = trim_blanks(directives.substr(start, comma - start));
    start = comma + 1;
    if (directive.empty()) continue;
    const std::size_t equals = directive.find('=');
    if (equals == std::string_view::npos) {
      if (const auto level = level_named(directive)) {
        // A later bare level replaces an earlier one.
        parsed.filter.default_level = *level;
      } else {
        parsed.bad_directives.emplace_back(directive);
      }
      continue;
    }
    // Splits at the first equals sign, so "a=b=c" has the level "b=c" and is reported as bad.
    const std::string_view target = trim_blanks(directive.substr(0, equals));
    const auto level = level_named(trim_blanks(directive.substr(equals + 1)));
    if (!valid_target(target) || !level) {
      parsed.bad_directives.emplace_back(directive);
      continue;
    }
    parsed.filter.targets.emplace_back(std::string(target), *level);
  }
  return parsed;
}

Settings settings_from_environment() {
  Settings settings;
  if (const char* directives = std::getenv(std::string(kFilterVariable).c_str())) settings.directives = directives;
  // Presence alone counts: an empty NO_COLOR also turns colour off.
  settings.color = std::getenv("NO_COLOR") == nullptr;
  return settings;
}

void configure(const Settings& settings) { configure(settings, nullptr); }

void configure(const Settings& settings, std::shared_ptr<spdlog::sinks::sink> sink) {
  Registry& state = registry();
  const std::lock_guard lock(state.mutex);
  // The argument is evaluated first, so the reports already go to the new sink.
  report_bad_directives(state, apply(state, settings, std::move(sink)));
}

std::shared_ptr<spdlog::logger> get(std::string_view name) {
  Registry& state = registry();
  const std::lock_guard lock(state.mutex);
  // apply() sets `configured`, so the environment is read here at most once; a later configure()
  // still replaces these settings.
  if (!state.configured) report_bad_directives(state, apply(state, settings_from_environment(), nullptr));
  if (const auto found = state.loggers.find(name); found != state.loggers.end()) return found->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(name), state.output);
  logger->set_level(state.filter.level_for(name));
  state.loggers.emplace(std::string(name), logger);
  return logger;
}

}  // namespace base::log
