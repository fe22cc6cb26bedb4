/*
 * Writes a shell script named npx that passes its arguments to the fake_serve_sim program, and
 * exchanges small files with that program in one folder. The settings go out in "mode" and
 * "unhealthy"; the runs, the environment, the received input and the helpers' process ids come
 * back. The getters read their file anew on each call, so a result is a snapshot.
 */
#include "tests/support/relay/fake_serve_sim.hpp"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "tests/support/base/files.hpp"

namespace test_support::relay {

namespace {

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  // A file that does not exist yet simply gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Beside the test suite that runs.
std::filesystem::path program() { return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "fake_serve_sim"; }

}  // namespace

FakeServeSim::FakeServeSim(std::filesystem::path bin, std::filesystem::path folder)
    : bin_(std::move(bin)), folder_(std::move(folder)) {
  mode(ServeSimMode::normal);
  unhealthy_probes(0);
  // The folders are the test's own temporary ones, so single quotes are quoting enough.
  write_text(bin_ / "npx", "#!/bin/sh\nexec '" + program().string() + "' '" + folder_.string() + "' \"$@\"\n", 0755);
}

FakeServeSim::~FakeServeSim() {
  for (const auto& line : lines_of(folder_ / "helpers")) {
    const int pid = std::atoi(line.c_str());
    // atoi gives 0 for a line without a number, and kill() with 0 would hit the test's own process
    // group; negative values address groups too.
    if (pid > 1) ::kill(pid, SIGKILL);
  }
}

void FakeServeSim::mode(ServeSimMode mode) const {
  // Indexed by the enumerator's value, so the order must match ServeSimMode.
  static constexpr const char* kNames[] = {"normal", "state_file_only", "bad_urls", "fails",
                                           "hangs", "never_healthy", "stream_missing", "untyped_stream"};
  write_text(folder_ / "mode", kNames[static_cast<int>(mode)]);
}

void FakeServeSim::unhealthy_probes(int count) const { write_text(folder_ / "unhealthy", std::to_string(count)); }

std::vector<std::string> FakeServeSim::runs() const { return lines_of(folder_ / "runs"); }

std::string FakeServeSim::last_environment() const {
  std::error_code missing;
  if (!std::filesystem::exists(folder_ / "environment", missing)) return {};
  return read_text(folder_ / "environment");
}

std::vector<std::string> FakeServeSim::received() const { return lines_of(folder_ / "received"); }

std::string FakeServeSim::part(int index) {
  // Not a real JPEG: the relay passes the bytes through without looking at them.
  const std::string image = "\xff\xd8 frame " + std::to_string(index) + " \xff\xd9";
  // The length counts the image without the closing line break: part 0 has 13 bytes.
  return "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(image.size()) + "\r\n\r\n" + image +
         "\r\n";
}

}  // namespace test_support::relay
