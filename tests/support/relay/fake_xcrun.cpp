/*
 * Writes a shell script that plays xcrun, then steers it through small files in the same folder.
 * Each setter rewrites one .mode file or the three files of the listing answer, and the script
 * reads them afresh when it runs, so a test may change an answer between two runs. In the other
 * direction the script leaves actions, recorder.pid and chatted behind for the readers at the end.
 * Listings are answered before the log line is written, so they do not show up among the actions.
 */
#include "tests/support/relay/fake_xcrun.hpp"

#include <fstream>
#include <utility>

#include "tests/support/base/files.hpp"

namespace test_support::relay {

namespace {

// Indexed by the value of ActionMode, so the order must follow the enum: already_booted is 1 there
// and here. The script matches the same words in act, where an unknown word ends like silent, with
// exit 1.
constexpr const char* kActionModes[] = {"succeeds", "already_booted", "fails", "silent"};
// Indexed by RecorderMode in the same way. A word without a branch in the script would fall
// through to its endless loop.
constexpr const char* kRecorderModes[] = {"records", "never_starts", "exits_early", "ignores_sigint", "saves_nothing", "chatty"};

// The body of the script, after the line that sets $dir. $1 is "simctl".
constexpr const char* kScript = R"script(
act() {
  case "$(cat "$dir/$1.mode")" in
    succeeds) return 0 ;;
    already_booted) printf 'An error was encountered processing the command (code=405):\nUnable to boot device in current state: Booted\n' >&2; exit 149 ;;
    fails) printf '  the device is busy\n' >&2; exit 1 ;;
    *) exit 1 ;;
  esac
}
if [ "$*" = 'simctl list devices -j' ]; then
  cat "$dir/xcrun.out"; cat "$dir/xcrun.err" >&2; exit "$(cat "$dir/xcrun.status")"
fi
echo "$*" >> "$dir/actions"
case "$1 $2" in
  'simctl boot'|'simctl shutdown') [ $# -eq 3 ] || exit 64; act "$2"; exit 0 ;;
esac
if [ "$1 $2 $4 $5" = 'simctl io screenshot --type=png' ] && [ $# -eq 6 ]; then
  act screenshot
  printf '\211PNG\r\n\032\n' > "$6"; exit 0
fi
if [ "$1 $2 $4 $5 $6" = 'simctl io recordVideo --codec=h264 --force' ] && [ $# -eq 7 ]; then
  video=$7
  echo $$ > "$dir/recorder.pid"
  echo "Recording to $video" >&2
  case "$(cat "$dir/record.mode")" in
    records) echo 'Recording started' >&2; trap 'echo video > "$video"; exit 0' INT ;;
    never_starts) echo 'Waiting for the display' >&2; echo 'Still waiting' >&2 ;;
    exits_early) echo 'Error: the display went away' >&2; exit 1 ;;
    ignores_sigint) echo 'Recording started' >&2; trap '' INT ;;
    saves_nothing) echo 'Recording started' >&2; trap 'exit 0' INT ;;
    chatty) echo 'Recording started' >&2; trap 'echo video > "$video"; exit 0' INT
      i=0; while [ $i -lt 5000 ]; do echo 'frame written at a steady pace to the video file' >&2; i=$((i + 1)); done
      touch "$dir/chatted" ;;
  esac
  while :; do sleep 0.02; done
fi
echo "unexpected: $*" >&2
exit 64
)script";

}  // namespace

// Written once, before the test runs anything: a script still open for writing in another thread's
// fork could not be run ("text file busy"). Each answer then only changes the files it reads.
FakeXcrun::FakeXcrun(std::filesystem::path folder) : folder_(std::move(folder)), script_(folder_ / "xcrun") {
  // The defaults fill every file the script reads for an answer, so a run before any setter finds
  // no devices and success elsewhere.
  lists(R"({"devices":{}})");
  boots(ActionMode::succeeds);
  shuts_down(ActionMode::succeeds);
  screenshots(ActionMode::succeeds);
  records(RecorderMode::records);
  // The folder is the test's own temporary one, so single quotes are quoting enough.
  write_text(script_, "#!/bin/sh\ndir='" + folder_.string() + "'\n" + kScript, 0755);
}

void FakeXcrun::lists(const std::string& text) const { answer(text, "", 0); }

void FakeXcrun::fails(const std::string& error) const { answer("", error, 1); }

void FakeXcrun::boots(ActionMode mode) const { write_text(folder_ / "boot.mode", kActionModes[static_cast<int>(mode)]); }

void FakeXcrun::shuts_down(ActionMode mode) const {
  write_text(folder_ / "shutdown.mode", kActionModes[static_cast<int>(mode)]);
}

void FakeXcrun::screenshots(ActionMode mode) const {
  write_text(folder_ / "screenshot.mode", kActionModes[static_cast<int>(mode)]);
}

void FakeXcrun::records(RecorderMode mode) const {
  write_text(folder_ / "record.mode", kRecorderModes[static_cast<int>(mode)]);
}

// Before the first logged run there is no file; the stream fails to open and the list is empty.
std::vector<std::string> FakeXcrun::actions() const {
  std::vector<std::string> lines;
  std::ifstream in(folder_ / "actions");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool FakeXcrun::chatted() const { return std::filesystem::exists(folder_ / "chatted"); }

// The number is that of the script's own shell, which holds the SIGINT trap. It is 0 while no
// recorder has written its file, so check it before signalling: kill with 0 reaches the caller's
// own process group.
int FakeXcrun::recorder_pid() const {
  std::ifstream in(folder_ / "recorder.pid");
  int pid = 0;
  in >> pid;
  return pid;
}

// These are three separate writes, so a listing that runs at the same moment could mix two
// answers.
void FakeXcrun::answer(const std::string& out, const std::string& err, int status) const {
  write_text(folder_ / "xcrun.out", out);
  write_text(folder_ / "xcrun.err", err);
  write_text(folder_ / "xcrun.status", std::to_string(status));
}

}  // namespace test_support::relay
