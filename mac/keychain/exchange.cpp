/*
 * Runs the helper process for one request and turns every way it can fail into a fixed message. An
 * exchange takes a Slot, starts the child, and hands its two pipes to detached threads; the caller
 * waits on the Mailbox for the output and then for the exit, both against one deadline. Only
 * output from a helper that exited with success is decoded. write() and remove() are thin wrappers
 * that keep just success or the message.
 */
#include "mac/keychain/exchange.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/process/child.hpp"
#include "base/process/pipe_write.hpp"

namespace mac::keychain {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kBusy = "macOS Keychain is busy. Try again shortly.";
constexpr std::string_view kCannotStart = "Cannot start the Keychain connection. Try again.";
constexpr std::string_view kNoResponse =
    "macOS Keychain did not respond. Unlock your login keychain or dismiss a Keychain prompt, then try again.";
constexpr std::string_view kCannotRead = "Cannot read the Keychain response. Try again.";
constexpr std::string_view kConnectionFailed = "The Keychain connection failed. Try again.";
constexpr std::string_view kUnreadable = "macOS Keychain returned an unreadable response. Try again.";

// The number of places held now, from 0 to kMostExchanges; only Slot changes it.
std::atomic<int> active{0};

Answer failure(std::string_view text) { return std::unexpected(std::string(text)); }

// The helper's whole output, or the read's error, handed from the reader thread to the caller. The
// reader may outlive the caller's wait, so both hold it.
struct Mailbox {
  std::mutex mutex;
  std::condition_variable arrived;
  // Empty until the reader has finished; then the bytes, or the errno of the failed read.
  std::optional<std::expected<std::string, int>> output;
};

std::expected<std::string, int> read_to_end(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    // End of file comes when no process holds the write end any more, normally at the helper's
    // exit.
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// Neither thread is joined: once the helper is gone its pipes close, so both end on their own, also
// after a deadline.
bool start_pipe_threads(base::process::Child& child, std::string request, const std::shared_ptr<Mailbox>& mailbox) {
  try {
    // The write has its own thread because it can block on a full pipe, which would hold the
    // caller past its deadline. Both threads own what they use, so nothing points into the
    // caller's frame.
    std::thread([pipe = std::move(child.stdin_pipe()), request = std::move(request)]() {
      base::process::write_to_pipe(pipe.get(), request);
    }).detach();
    std::thread([pipe = std::move(child.stdout_pipe()), mailbox]() {
      auto output = read_to_end(pipe.get());
      const std::lock_guard lock(mailbox->mutex);
      mailbox->output = std::move(output);
      mailbox->arrived.notify_one();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    // The writer may be running already when the second thread cannot start; the caller then
    // returns and drops the child, which lets that thread end.
    return false;
  }
}

std::filesystem::path own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

}  // namespace

std::optional<Slot> Slot::take() {
  int running = active.load();
  // The limit is checked again on every round, since a failed exchange reloads `running`. If two
  // threads both see 7, one makes it 8 and the other reads 8 and gets nothing; adding first and
  // checking later could pass the limit.
  do {
    if (running >= kMostExchanges) return std::nullopt;
  } while (!active.compare_exchange_weak(running, running + 1));
  return Slot();
}

Slot::~Slot() {
  // A moved-from Slot has held_ false, so a place is given back once however often the value was
  // moved.
  if (held_) active.fetch_sub(1);
}

std::string busy_message() { return std::string(kBusy); }

Answer exchange(const Request& request, const Settings& settings) {
  auto slot = Slot::take();
  if (!slot) return failure(kBusy);
  return exchange(std::move(*slot), request, settings);
}

Answer exchange(Slot slot, const Request& request, const Settings& settings) {
  (void)slot;  // held until the helper below has been dropped
  auto program = settings.helper.empty() ? own_executable() : settings.helper;
  if (program.empty()) return failure(kCannotStart);
  // Fixed before the start and shared by both waits, so time spent on the output is no longer
  // there for the exit. The steady clock ignores changes to the system time.
  const auto deadline = Clock::now() + settings.timings.deadline;

  base::process::Command command;
  command.program = std::move(program);
  command.arguments = {"--keychain"};
  command.environment = settings.environment.value_or(base::env::current_environment());
  command.stdin_stream = base::process::Redirect::pipe();
  command.stdout_stream = base::process::Redirect::pipe();
  command.stderr_stream = base::process::Redirect::null();
  // Dropping the child kills it when it is still running and reaps it in every case.
  auto child = base::process::spawn(command);
  if (!child) return failure(kCannotStart);

  auto mailbox = std::make_shared<Mailbox>();
  if (!start_pipe_threads(*child, encode(request), mailbox)) return failure(kCannotStart);
  std::expected<std::string, int> output;
  {
    std::unique_lock lock(mailbox->mutex);
    // The predicate covers output that arrived before the wait began and wake-ups without cause.
    // On a timeout the return drops the child, which kills it.
    if (!mailbox->arrived.wait_until(lock, deadline, [&] { return mailbox->output.has_value(); }))
      return failure(kNoResponse);
    output = std::move(*mailbox->output);
  }
  if (!output) return failure(kCannotRead);

  for (;;) {
    // The end of the output does not prove that the helper has exited, so its status is polled. It
    // is looked at before the clock, so a helper that has just finished still counts at the
    // deadline.
    if (const auto status = child->try_wait()) {
      if (!status->success()) return failure(kConnectionFailed);
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) return failure(kNoResponse);
    // The sleep is cut to the time left: with a poll of 5 ms and 2 ms to go it lasts 2 ms.
    std::this_thread::sleep_for(std::min<Clock::duration>(settings.timings.poll, deadline - now));
  }

  auto answer = decode_answer(*output);
  if (!answer) return failure(kUnreadable);
  // An error message sent by the helper itself passes through unchanged.
  return std::move(*answer);
}

std::expected<void, std::string> write(std::string_view account, std::string_view value, const Settings& settings) {
  // Any text in a successful answer is ignored; only a read has use for it.
  auto answer = exchange(Request{Operation::write, std::string(account), std::string(value), {}}, settings);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

std::expected<void, std::string> remove(std::string_view account, const Settings& settings) {
  auto answer = exchange(Request{Operation::remove, std::string(account), {}, {}}, settings);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

}  // namespace mac::keychain
