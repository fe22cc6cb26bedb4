/*
 * Writes two executable Python scripts that stand in for plutil and sips, and reads back the log
 * each one keeps. A script logs its arguments before it checks them, so refused runs are listed
 * too.
 */
#include "tests/support/relay/fake_xcode_tools.hpp"

#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "tests/support/base/files.hpp"

namespace test_support::relay {

namespace {

// Accepts a single argument form and exits with 64 on others; a property list that cannot be
// loaded gives 1 and a message on standard error.
constexpr const char* kPlutil = R"(
import json, plistlib, sys
log(sys.argv[1:])
if sys.argv[1:5] != ['-convert', 'json', '-o', '-'] or len(sys.argv) != 6:
    sys.exit(64)
try:
    with open(sys.argv[5], 'rb') as f:
        value = plistlib.load(f)
except Exception as error:
    print(error, file=sys.stderr)
    sys.exit(1)
json.dump(value, sys.stdout)
)";

// pdftoppm adds ".png" itself, so the ending is cut from the output path: "a/icon.png" is passed
// as "a/icon".
constexpr const char* kSips = R"(
import subprocess, sys
log(sys.argv[1:])
a = sys.argv[1:]
if len(a) != 8 or a[0:4] != ['-s', 'format', 'png', '-Z'] or a[6] != '--out' or not a[7].endswith('.png'):
    sys.exit(64)
sys.exit(subprocess.run(['/usr/bin/pdftoppm', '-png', '-scale-to', a[4], '-singlefile', a[5], a[7][:-4]]).returncode)
)";

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The body comes last because it calls log() as soon as it runs. Appending keeps one line per run.
std::string script(const std::filesystem::path& log, const char* body) {
  // The folder is the test's own temporary one, so a Python literal of it is quoting enough.
  return "#!/usr/bin/python3\n"
         "def log(arguments):\n"
         "    with open(" + nlohmann::json(log.string()).dump() + ", 'a') as f:\n"
         "        f.write(' '.join(arguments) + '\\n')\n" + body;
}

}  // namespace

FakeXcodeTools::FakeXcodeTools(std::filesystem::path folder) : folder_(std::move(folder)) {
  write_text(plutil(), script(folder_ / "plutil.log", kPlutil), 0755);
  write_text(sips(), script(folder_ / "sips.log", kSips), 0755);
}

std::vector<std::string> FakeXcodeTools::plutil_runs() const { return lines_of(folder_ / "plutil.log"); }

std::vector<std::string> FakeXcodeTools::sips_runs() const { return lines_of(folder_ / "sips.log"); }

}  // namespace test_support::relay
