/*
 * Builds the path under which a capture is saved, from the capture's kind, the device's name and
 * the current date. capture_path picks the folder, waits for date_text and lets capture_name join
 * the parts. Nothing here creates the file or checks whether the name is already taken.
 */
#include "relay/simulator/capture.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/async/blocking.hpp"
#include "base/env/environment.hpp"
#include "base/process/run.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace relay::simulator {

namespace {

// Printing a date takes no time; a date program that hangs is given up and the clock used.
constexpr std::chrono::seconds kDateLimit{10};

// Runs the date program on the child process pool, so the wait for it does not hold up the
// coroutine's own thread.
boost::asio::awaitable<std::string> date_text(const Settings& settings) {
  base::process::Command command;
  command.program = settings.date;
  command.arguments = {"+%Y-%m-%d at %H.%M.%S"};
  command.environment = base::env::current_environment();
  auto job = [command = std::move(command)] { return base::process::run(command, {.timeout = kDateLimit}); };
  const auto ran = co_await base::async::run_blocking(base::async::child_process_pool(), std::move(job));
  std::string date;
  // The outer result is the pool's, the inner one the run's; if either failed, the date stays
  // empty and the clock below supplies it.
  if (ran && *ran) date = base::text::trim_white_space(base::text::decode_utf8_lossy((*ran)->out));
  if (date.empty()) date = std::to_string(epoch_milliseconds());
  co_return date;
}

}  // namespace

std::string capture_name(std::string_view kind, std::string_view device, std::string_view date, std::string_view extension) {
  std::string name(device);
  std::ranges::replace(name, ':', '-');
  std::ranges::replace(name, '/', '-');
  return "Simulator " + std::string(kind) + " - " + name + " - " + std::string(date) + "." + std::string(extension);
}

boost::asio::awaitable<std::filesystem::path> capture_path(const Settings& settings, std::string_view kind,
                                                           std::string_view device, std::string_view extension) {
  // getenv gives null when HOME is unset, and a path must not be built from a null pointer.
  const char* home_text = std::getenv("HOME");
  const std::filesystem::path home = home_text ? home_text : "";
  std::error_code failure;
  // The error_code form of is_directory returns false on failure instead of throwing, so an
  // unreadable Desktop falls back to the home folder.
  const auto desktop = home / "Desktop";
  // Without HOME both are relative: the working folder's Desktop, else the working folder.
  const auto folder = std::filesystem::is_directory(desktop, failure) ? desktop : home;
  const auto date = co_await date_text(settings);
  co_return folder / capture_name(kind, device, date, extension);
}

std::int64_t epoch_milliseconds() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(0, since.count());
}

}  // namespace relay::simulator
