#pragma once
// What to start: a program with its argument vector and exact environment, never a shell command line.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace base::process {

// Where one standard stream of the child goes.
struct Redirect {
  enum class Kind { inherit, null, pipe, read_file, append_file, descriptor };
  Kind kind = Kind::inherit;
  std::filesystem::path path;  // read_file, append_file
  int fd = -1;                 // descriptor: duplicated into the child, stays the caller's

  static Redirect inherit() { return {}; }
  static Redirect null() { return {Kind::null, {}, -1}; }
  static Redirect pipe() { return {Kind::pipe, {}, -1}; }
  static Redirect read_file(std::filesystem::path path) { return {Kind::read_file, std::move(path), -1}; }
  // Opened for appending, created owner-only (with the umask) when missing.
  static Redirect append_file(std::filesystem::path path) { return {Kind::append_file, std::move(path), -1}; }
  static Redirect descriptor(int fd) { return {Kind::descriptor, {}, fd}; }
};

struct Command {
  // A path, or a bare name looked up in the PATH of `environment` (empty and relative
  // entries are never searched).
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after argv[0], which is the program as given
  // The child's whole environment: nothing is inherited.
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<std::filesystem::path> working_directory;
  bool own_process_group = false;
  // The child is killed as soon as the thread that starts it ends, and so with the whole process, even
  // when that process crashes or is killed: for servers that must not outlive a test run. Linux ties
  // this to the starting thread, so start such a child on a thread that lives as long as it should.
  bool end_with_parent = false;
  Redirect stdin_stream = Redirect::null();
  Redirect stdout_stream = Redirect::inherit();
  Redirect stderr_stream = Redirect::inherit();
  // Descriptors of the caller's that become the child's 3, 4, ... in this order (a browser's debugging
  // pipe, for one); they stay the caller's. Every other descriptor is closed in the child.
  std::vector<int> extra_descriptors;
};

}  // namespace base::process
