/*
 * Writes a shell script that prints a second file beside it, so the output itself needs no shell
 * quoting.
 */
#include "tests/support/base/fake_tool.hpp"

#include "tests/support/base/files.hpp"

namespace test_support {

std::filesystem::path write_printing_tool(const std::filesystem::path& path, const std::string& output,
                                          const std::filesystem::path& arguments_file) {
  write_text(path.string() + ".out", output);
  std::string script = "#!/bin/sh\n";
  // The paths stand between single quotes in the script, so they must not contain one.
  if (!arguments_file.empty()) script += "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + arguments_file.string() + "'\n";
  script += "exec cat '" + path.string() + ".out'\n";
  write_text(path, script, 0755);
  return path;
}

}  // namespace test_support
