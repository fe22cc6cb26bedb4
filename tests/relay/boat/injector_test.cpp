// The injector the relay builds in, run by python3 as on a VM, with a stand-in xdotool on its PATH that
// writes down every run: which xdotool runs each line becomes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/process/run.hpp"
#include "relay/boat/injector_program.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace relay::boat {
namespace {

// The xdotool runs, one a line ("<DISPLAY> <arguments>"), for standard input `lines`, on a screen of
// the size the stand-in reports.
std::vector<std::string> runs_for(const std::string& lines, const std::string& geometry = "1920 1080") {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  // The size query is answered but not logged, so it does not show up among the runs. Any other
  // call appends its display and its arguments joined by spaces, which hides where one argument
  // ends and the next begins. Mode 0755 is needed for the PATH lookup to execute the script.
  test_support::write_text(dir / "bin/xdotool",
                           "#!/bin/sh\n"
                           "if [ \"$1\" = getdisplaygeometry ]; then echo '" + geometry + "'; exit 0; fi\n"
                           "echo \"$DISPLAY $*\" >> '" + (dir / "runs").string() + "'\n",
                           0755);
  test_support::write_text(dir / "input", lines);
  base::process::Command command;
  command.program = "/usr/bin/python3";
  command.arguments = {"-u", "-c", std::string(kInjectorProgram)};
  command.environment = {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}, {"DISPLAY", ":7"}};
  // A file ends, so the injector sees the end of its input, exits, and has an exit status to
  // check.
  command.stdin_stream = base::process::Redirect::read_file(dir / "input");
  const auto ran = base::process::run(std::move(command), {.timeout = std::chrono::seconds(60)});
  EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : "did not run");
  std::vector<std::string> runs;
  // When nothing was logged the file does not exist, the stream fails to open and the result is
  // empty.
  std::ifstream in(dir / "runs");
  for (std::string line; std::getline(in, line);) runs.push_back(line);
  return runs;
}

TEST(BoatInjector, EachLineIsOneXdotoolRunOnDisplayZero) {
  const std::string long_key(70, 'k');
  // Thirteen lines go in and eleven runs come out: the line that is not JSON and the unknown type
  // are skipped without ending the program.
  const std::string lines =
      R"({"type":"move","x":0.5,"y":0.25})" "\n"
      R"({"type":"move","x":1.0,"y":1})" "\n"
      R"({"type":"move","x":-3,"y":0})" "\n"
      R"({"type":"down","x":0,"y":0,"button":null})" "\n"
      R"({"type":"up","x":0,"y":0,"button":"right"})" "\n"
      R"({"type":"down","x":0,"y":0,"button":"middle"})" "\n"
      R"({"type":"scroll","x":0.5,"y":0.5,"dx":-3,"dy":40})" "\n"
      R"({"type":"scroll","x":0,"y":0,"dx":2,"dy":-1})" "\n"
      R"({"type":"scroll","x":0,"y":0,"dx":0,"dy":0})" "\n"
      "not json\n"
      R"({"type":"tap"})" "\n"
      R"({"type":"key","key":")" + long_key + R"("})" "\n"
      R"({"type":"text","text":"hi there"})" "\n";
  // On 1920 by 1080, x 0.5 gives 960 and y 0.25 gives 270; 1.0 stops at the last pixel, 1919, and
  // -3 at 0. A dy of 40 is capped at 20 clicks of button 5, and a dx of -3 is 3 clicks of button
  // 6. The 70-character key is cut to 64.
  EXPECT_EQ(runs_for(lines), (std::vector<std::string>{
                                 ":0 mousemove 960 270",
                                 ":0 mousemove 1919 1079",
                                 ":0 mousemove 0 0",
                                 ":0 mousemove 0 0 mousedown 1",
                                 ":0 mousemove 0 0 mouseup 3",
                                 ":0 mousemove 0 0 mousedown 2",
                                 ":0 mousemove 960 540 click --repeat 20 5 click --repeat 3 6",
                                 ":0 mousemove 0 0 click --repeat 1 4 click --repeat 2 7",
                                 ":0 mousemove 0 0",
                                 ":0 key --clearmodifiers " + std::string(64, 'k'),
                                 ":0 type --delay 6 -- hi there",
                             }));
}

TEST(BoatInjector, TheScreenSizeComesFromXdotoolOrIsFullHd) {
  const std::string corner = R"({"type":"move","x":1,"y":1})" "\n";
  EXPECT_EQ(runs_for(corner, "800 600"), std::vector<std::string>{":0 mousemove 799 599"});
  // A third word or words that are not numbers make the answer unusable, so the corner is that of
  // 1920 by 1080.
  EXPECT_EQ(runs_for(corner, "800 600 1"), std::vector<std::string>{":0 mousemove 1919 1079"});
  EXPECT_EQ(runs_for(corner, "wide tall"), std::vector<std::string>{":0 mousemove 1919 1079"});
}

}  // namespace
}  // namespace relay::boat
