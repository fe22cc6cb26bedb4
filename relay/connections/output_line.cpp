/*
 * Runs a program on the pool for blocking child processes and reduces what it printed to one
 * trimmed line. The coroutine fills in a command, moves it into a job, awaits the job and hands
 * both captured streams to the text function. A program that cannot start, one that fails and one
 * that prints nothing all end as the same empty optional, so callers cannot tell them apart.
 */
#include "relay/connections/output_line.hpp"

#include <utility>

#include "base/async/blocking.hpp"
#include "base/process/run.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "pi/paths.hpp"

namespace relay::connections {

namespace {

// A version line is short; what a broken tool prints beyond this is dropped unread.
constexpr std::size_t kOutputLimit = 64 * 1024;

}  // namespace

std::optional<std::string> first_line(std::string_view out, std::string_view err) {
  std::string text = base::text::decode_utf8_lossy(out);
  if (base::text::trim_white_space(text).empty()) text = base::text::decode_utf8_lossy(err);
  // `rest` and `line` are views into `text`, so `text` must stay unchanged during the loop; the
  // result is copied out before it goes.
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = rest.find('\n');
    const auto line = base::text::trim_white_space(rest.substr(0, end));
    if (!line.empty()) return std::string(line);
    // The last line has no newline, so `end` is npos. It needs its own case: npos + 1 wraps to 0,
    // which would read the same line again without end.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> first_output_line(std::filesystem::path program,
                                                                     std::vector<std::string> arguments,
                                                                     std::chrono::milliseconds limit) {
  base::process::Command command;
  command.program = std::move(program);
  command.arguments = std::move(arguments);
  command.environment = pi::paths::child_environment();
  command.own_process_group = true;  // a tool's own children die with it at the time limit
  command.stdin_stream = base::process::Redirect::null();
  auto job = [command = std::move(command), limit]() mutable {
    return base::process::run(std::move(command), {.timeout = limit, .output = kOutputLimit});
  };
  auto ran = co_await base::async::run_blocking(base::async::child_process_pool(), std::move(job));
  // The outer result belongs to the pool's job and the inner one to the run itself; the exit
  // status may be read only when both hold a value.
  if (!ran || !*ran || !(*ran)->status.success()) co_return std::nullopt;
  co_return first_line((*ran)->out, (*ran)->err);
}

}  // namespace relay::connections
