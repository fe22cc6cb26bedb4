#pragma once
// A stand-in for the program that opens a terminal window: it notes each call's working folder and
// arguments, and exits with the status it was made with. It never runs a script it is given, which may
// download and run an installer.
#include <filesystem>
#include <string>
#include <vector>

#include "mac/terminal/terminal.hpp"

namespace test_support {

class FakeTerminal {
 public:
  // The program and its notes live in `folder`.
  explicit FakeTerminal(const std::filesystem::path& folder, int exit_code = 0);

  // Settings that open terminals with this program in the given form.
  ::mac::terminal::Settings settings(::mac::terminal::Form form = ::mac::terminal::Form::open_with_terminal) const;
  // Each call's arguments, in the order of the calls.
  std::vector<std::vector<std::string>> calls() const;
  // Each call's working folder, in the order of the calls.
  std::vector<std::filesystem::path> folders() const;

  const std::filesystem::path& program() const { return program_; }

 private:
  std::filesystem::path program_;
  std::filesystem::path notes_;

  // Each call's fields: its working folder, then its arguments.
  std::vector<std::vector<std::string>> notes() const;
};

}  // namespace test_support
