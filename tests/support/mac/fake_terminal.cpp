/*
 * Writes a shell script that appends one tab-separated line per run to a notes file, and parses
 * that file back into calls. Tests hand the script out through the settings; the notes are reread
 * at each query, so the answers cover the runs noted by then.
 */
#include "tests/support/mac/fake_terminal.hpp"

#include <fstream>
#include <sstream>

#include "tests/support/base/files.hpp"

namespace test_support {

FakeTerminal::FakeTerminal(const std::filesystem::path& folder, int exit_code)
    : program_(folder / "fake-terminal"), notes_(folder / "fake-terminal.calls") {
  // One line per call, its working folder and arguments separated by tabs; written whole, so a reader
  // never sees half.
  write_text(program_,
             "#!/bin/sh\n"
             "line=''\n"
             "for a in \"$@\"; do line=\"$line$a\t\"; done\n"
             "printf '%s\\t%s\\n' \"$(pwd)\" \"$line\" >> '" +
                 notes_.string() +
                 "'\n"
                 "exit " +
                 std::to_string(exit_code) + "\n",
             0755);
}

::mac::terminal::Settings FakeTerminal::settings(::mac::terminal::Form form) const {
  ::mac::terminal::Settings settings;
  settings.form = form;
  settings.program = program_;
  return settings;
}

std::vector<std::vector<std::string>> FakeTerminal::calls() const {
  auto calls = notes();
  // The script writes the folder even for a call without arguments, so there is a first field to
  // erase.
  for (auto& call : calls) call.erase(call.begin());
  return calls;
}

std::vector<std::filesystem::path> FakeTerminal::folders() const {
  std::vector<std::filesystem::path> folders;
  for (const auto& call : notes()) folders.emplace_back(call.front());
  return folders;
}

std::vector<std::vector<std::string>> FakeTerminal::notes() const {
  std::vector<std::vector<std::string>> calls;
  // Before the first call the file does not exist; opening then fails and the result is empty.
  std::ifstream in(notes_);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> arguments;
    std::istringstream fields(line);
    // The script puts a tab after each argument, and getline gives no field after a final tab:
    // "/tmp", tab, "a", tab gives "/tmp" and "a". An empty argument stays an empty field.
    for (std::string field; std::getline(fields, field, '\t');) arguments.push_back(field);
    calls.push_back(std::move(arguments));
  }
  return calls;
}

}  // namespace test_support
