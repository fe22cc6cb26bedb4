// A simulator's video recording: the recorder says "Recording started" on its standard error once it
// records, and writes its file when it gets SIGINT.
#include <signal.h>

#include <boost/asio/this_coro.hpp>

#include <array>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "base/env/environment.hpp"
#include "base/os_error.hpp"
#include "base/process/pipe_stream.hpp"
#include "relay/simulator/capture.hpp"
#include "relay/simulator/line_reader.hpp"
#include "relay/simulator/service.hpp"
#include "relay/simulator/simctl.hpp"

namespace relay::simulator {

namespace {

using Clock = std::chrono::steady_clock;

// True once a line says the recording runs; every other line is kept in `collected`.
boost::asio::awaitable<bool> recording_started(LineReader& reader, std::string& collected) {
  for (;;) {
    auto line = co_await reader.next_line();
    if (!line) co_return false;
    if (line->find("Recording started") != std::string::npos) co_return true;
    collected += *line + "\n";
  }
}

boost::asio::awaitable<void> exited(base::process::Child& child) { (void)co_await child.async_wait(); }

}  // namespace

boost::asio::awaitable<std::expected<std::int64_t, SimulatorError>> SimulatorService::start_recording(std::string udid,
                                                                                                     std::string device) {
  // One start at a time: a start that overlaps another finds the first one's recording.
  const auto held = co_await record_start_lock_.lock();
  if (const auto running = recordings(); running.contains(udid)) co_return running.at(udid);

  auto video = co_await capture_path(settings_, "Recording", device, "mov");
  base::process::Command command;
  command.program = settings_.xcrun;
  command.arguments = {"simctl", "io", udid, "recordVideo", "--codec=h264", "--force", video.string()};
  command.environment = base::env::current_environment();
  command.stdout_stream = base::process::Redirect::null();
  command.stderr_stream = base::process::Redirect::pipe();
  auto recorder = base::process::spawn(command);
  if (!recorder) {
    co_return std::unexpected(
        SimulatorError::unavailable("Xcode's simctl is unavailable: " + base::os_error_text(recorder.error())));
  }
  const auto executor = co_await boost::asio::this_coro::executor;
  auto stream = base::process::PipeStream::open(executor, std::move(recorder->stderr_pipe()));
  // The recorder is killed with its Child.
  if (!stream) co_return std::unexpected(SimulatorError::unavailable(failure("start recording", "")));
  auto reader = std::make_shared<LineReader>(std::move(*stream));

  // Dropped here (the request gone), the recorder is killed and reaped with its Child.
  std::string collected;
  const auto started =
      co_await base::async::with_deadline(recording_started(*reader, collected), Clock::now() + settings_.timings.record_start);
  // The recorder writes on for as long as it runs: something must read it, or it blocks on a full pipe.
  base::async::spawn(executor, drain_lines(reader)).detach();
  if (!started || !*started) {
    recorder->signal(SIGKILL);
    co_await recorder->async_wait();
    co_return std::unexpected(SimulatorError::unavailable(failure("start recording", collected)));
  }
  const auto started_ms = epoch_milliseconds();
  add_recording(udid, std::make_shared<Recording>(Recording{std::move(*recorder), std::move(video), started_ms}));
  co_return started_ms;
}

boost::asio::awaitable<std::expected<std::filesystem::path, SimulatorError>> SimulatorService::stop_recording(
    std::string udid) {
  const auto recording = take_recording(udid);
  if (!recording) {
    co_return std::unexpected(SimulatorError{SimulatorError::Kind::not_recording, "The simulator is not being recorded"});
  }
  auto& recorder = recording->recorder;
  if (!recorder.try_wait()) {
    base::process::Command command;
    command.program = settings_.kill;
    command.arguments = {"-INT", std::to_string(recorder.pid())};
    command.environment = base::env::current_environment();
    command.stdin_stream = base::process::Redirect::inherit();
    if (auto interrupt = base::process::spawn(command)) (void)co_await interrupt->async_wait();
  }
  const bool ended = co_await base::async::with_deadline(exited(recorder), Clock::now() + settings_.timings.record_stop);
  if (!ended) {
    recorder.signal(SIGKILL);
    (void)co_await recorder.async_wait();
    co_return std::unexpected(SimulatorError{SimulatorError::Kind::recording_lost, "The recording did not finish"});
  }
  std::error_code missing;
  if (!std::filesystem::is_regular_file(recording->video, missing)) {
    co_return std::unexpected(SimulatorError{SimulatorError::Kind::recording_lost, "The recording was not saved"});
  }
  co_return recording->video;
}

}  // namespace relay::simulator
