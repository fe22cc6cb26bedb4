// Desktop input: which events reach the VM's injector, the lines it reads, and the command that
// starts it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/text/base64.hpp"
#include "relay/boat/injector_program.hpp"
#include "relay/boat/remote.hpp"
#include "relay/boat/service.hpp"
#include "relay/boat/injector_line.hpp"
#include "relay/boat/input_event.hpp"

namespace relay::boat {
namespace {

// Follows desktop input from a client's JSON message through InputEvent::parse and injector_line
// to the text the injector reads. Messages that parse refuses stop there, so the tests pin both
// the accepted forms and the limits. The later tests compare whole shell commands: the one that
// installs xdotool and starts the injector, the one that streams the screen, and the ssh call that
// carries a command to a VM.
TEST(BoatInput, EventsBecomeInjectorLines) {
  struct Case {
    const char* message;
    const char* line;
  };
  // The line is written afresh rather than passed through: members come out in a fixed order,
  // whole-number coordinates gain a decimal point, and a missing button becomes null. Scroll
  // amounts stay integers and é stays unescaped.
  const Case cases[] = {
      {R"({"type":"move","x":0.5,"y":0.25})", R"({"type":"move","x":0.5,"y":0.25})"},
      {R"({"y":1,"type":"down","x":0})", R"({"type":"down","x":0.0,"y":1.0,"button":null})"},
      {R"({"type":"up","x":0.1,"y":0.2,"button":"right"})", R"({"type":"up","x":0.1,"y":0.2,"button":"right"})"},
      {R"({"type":"scroll","x":0.5,"y":0.5,"dx":-3,"dy":40})", R"({"type":"scroll","x":0.5,"y":0.5,"dx":-3,"dy":40})"},
      {R"({"type":"key","key":"ctrl+c"})", R"({"type":"key","key":"ctrl+c"})"},
      {R"({"type":"key","key":"Return"})", R"({"type":"key","key":"Return"})"},
      {R"({"type":"text","text":"héllo \"there\""} )", R"({"type":"text","text":"héllo \"there\""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto event = InputEvent::parse(c.message);
    // The event is dereferenced next, so a failed parse must end the test here.
    ASSERT_TRUE(event);
    // The newline belongs to the line, since the injector takes one event per line.
    EXPECT_EQ(injector_line(*event), std::string(c.line) + "\n");
  }
}

TEST(BoatInput, DropsWhatTheInjectorCannotActOn) {
  // Both strings are one character over their limits, 64 for a key and 4,000 for a text.
  const std::string long_key(65, 'a');
  const std::string long_text(4'001, 't');
  // A key may join names with a plus but holds no space or hyphen. Scroll amounts must be whole,
  // coordinates must be finite numbers (1e999 overflows a double), button names are matched by
  // case, and a message holds one object with nothing but whitespace around it.
  const std::string messages[] = {
      R"({"type":"key","key":"ctrl c"})",
      R"({"type":"key","key":""})",
      R"({"type":"key","key":"ctrl-c"})",
      R"({"type":"key","key":")" + long_key + R"("})",
      R"({"type":"text","text":")" + long_text + R"("})",
      R"({"type":"text","text":""})",
      R"({"type":"scroll","x":0.5,"y":0.5,"dx":1.5,"dy":0})",
      R"({"type":"move","x":0.5,"y":0.25}{"type":"move","x":0.5,"y":0.25})",
      R"({"type":"move","x":0.5,"y":0.25} x)",
      R"({"type":"move","x":1e999,"y":0.25})",
      R"({"type":"down","x":0.5,"y":0.25,"button":"Left"})",
      R"({"type":"up","x":0.5,"y":0.25,"button":"back"})",
      R"({"type":"tap","x":0.5,"y":0.25})",
      R"({"type":"move","x":"0.5","y":0.25})",
      "not json",
  };
  for (const auto& message : messages) EXPECT_EQ(InputEvent::parse(message), std::nullopt) << message.substr(0, 80);
  const std::string longest_key(64, 'a');
  const std::string longest_text(4'000, 't');
  EXPECT_TRUE(InputEvent::parse(R"({"type":"key","key":")" + longest_key + R"("})"));
  EXPECT_TRUE(InputEvent::parse(R"({"type":"text","text":")" + longest_text + R"("})"));
  // Coordinates outside 0 to 1 are accepted here; the injector is what brings them back onto the
  // screen.
  EXPECT_TRUE(InputEvent::parse(R"( {"type":"move","x":-3,"y":7} )" "\n"));
}

TEST(BoatInput, TheInjectorTravelsInBase64AfterTheInstallStep) {
  const std::string command = relay::boat::input_command();
  // Nothing is installed when xdotool is already there. Otherwise a failed install is followed by
  // a package list update and a second try. With -n sudo fails instead of asking for a password,
  // and the discarded output keeps the session's streams clear.
  const std::string install =
      "command -v xdotool >/dev/null 2>&1 || { sudo -n env DEBIAN_FRONTEND=noninteractive apt-get -o "
      "DPkg::Lock::Timeout=180 install -y -qq xdotool >/dev/null 2>&1 || { sudo -n apt-get -o DPkg::Lock::Timeout=180 "
      "update -qq >/dev/null 2>&1 && sudo -n env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=180 "
      "install -y -qq xdotool >/dev/null 2>&1; }; }";
  // The semicolon starts Python whatever the install step returned, and exec puts it in the
  // shell's place. Base64 has no quotes, dollar signs or backslashes, so the program fits inside
  // both layers of quoting unchanged.
  const std::string before = install + "; exec python3 -u -c \"import base64; exec(base64.b64decode('";
  const std::string after = "'))\"";
  ASSERT_TRUE(command.starts_with(before)) << command.substr(0, before.size());
  ASSERT_TRUE(command.ends_with(after));
  const auto encoded = command.substr(before.size(), command.size() - before.size() - after.size());
  const auto decoded = base::base64::decode(encoded);
  ASSERT_TRUE(decoded);
  const std::string& program = *decoded;
  EXPECT_EQ(program, relay::boat::kInjectorProgram);
  // Without the variable the source is looked up from the current folder. A file that cannot be
  // opened leaves the text empty, so the comparison fails rather than being skipped.
  const char* root = std::getenv("PELORIN_SOURCE_DIR");
  std::ifstream source(std::string(root != nullptr ? root : ".") + "/relay/boat/injector.py", std::ios::binary);
  std::stringstream text;
  text << source.rdbuf();
  EXPECT_EQ(program, text.str()) << "the built-in text is the file's";
}

TEST(BoatInput, CommandsReachTheVmThroughItsSshConfiguration) {
  // If xdpyinfo prints no size, the shell's default of 1920x1080 applies. The scale of 1280:-2
  // keeps the proportions and rounds the height to an even number.
  EXPECT_EQ(relay::boat::stream_command(),
            "export DISPLAY=:0; size=$(xdpyinfo 2>/dev/null | awk '/dimensions:/{print $2}'); exec ffmpeg "
            "-loglevel error -nostdin -f x11grab -draw_mouse 1 -framerate 10 -video_size \"${size:-1920x1080}\" "
            "-i :0 -vf scale=1280:-2 -q:v 6 -f mpjpeg -");
  relay::boat::Settings settings;
  const relay::boat::SshTarget target{.sandbox_id = "bx_a1",
                                      .alias = "boat-bx_a1",
                                      .config_path = "/support/ssh/bx_a1.conf",
                                      .known_hosts_path = "/support/ssh/bx_a1.known_hosts",
                                      .address = "10.0.0.5:22"};
  const auto command = relay::boat::remote_command(settings, target, "true");
  EXPECT_EQ(command.program, "/usr/bin/ssh");
  // Only the configuration file and the alias reach the command line; the address and the known
  // hosts file do not appear there.
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"-F", "/support/ssh/bx_a1.conf", "boat-bx_a1", "true"}));
}

}  // namespace
}  // namespace relay::boat
