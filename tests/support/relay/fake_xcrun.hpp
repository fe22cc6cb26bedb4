#pragma once
// A stand-in for the simulator tool: a script that answers "simctl list devices -j" as the test says,
// boots and shuts devices down, takes screenshots and records videos in the modes the test sets, logs
// every command line, and refuses any other.
#include <filesystem>
#include <string>
#include <vector>

namespace test_support::relay {

// How "simctl boot" and "simctl shutdown" end.
enum class ActionMode {
  succeeds,
  already_booted,  // "Unable to boot device in current state: Booted" on standard error, exit 149
  fails,           // "  the device is busy\n" on standard error, exit 1
  silent,          // exit 1 with nothing on standard error
};

// How "simctl io <udid> recordVideo" behaves.
enum class RecorderMode {
  records,        // a few lines, "Recording started", then writes the file on SIGINT and exits 0
  never_starts,   // lines that never say it started
  exits_early,    // a line, then exit 1
  ignores_sigint, // starts, and goes on after SIGINT
  saves_nothing,  // starts, and exits 0 on SIGINT without a file
  chatty,         // starts, then writes far more than a pipe holds on its standard error
};

class FakeXcrun {
 public:
  // The script and its answers live in `folder`, which must exist.
  explicit FakeXcrun(std::filesystem::path folder);

  const std::filesystem::path& path() const { return script_; }

  // Prints `text` and succeeds.
  void lists(const std::string& text) const;
  // Writes `error` on standard error and exits with 1.
  void fails(const std::string& error) const;

  void boots(ActionMode mode) const;
  void shuts_down(ActionMode mode) const;
  // Succeeding: writes a small PNG at the path it is given; else as for the actions.
  void screenshots(ActionMode mode) const;
  void records(RecorderMode mode) const;

  // Every command line but the listings', one text each ("simctl boot <udid>").
  std::vector<std::string> actions() const;
  // Whether a chatty recorder has written all it had to say.
  bool chatted() const;
  // The process ID of the last recorder started.
  int recorder_pid() const;

 private:
  void answer(const std::string& out, const std::string& err, int status) const;

  std::filesystem::path folder_;
  std::filesystem::path script_;
};

}  // namespace test_support::relay
