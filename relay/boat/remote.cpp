/*
 * Builds the ssh command lines that reach a VM and the shell text that runs there. remote_command
 * wraps a shell text for ssh with all three standard streams discarded, and a caller reopens the
 * stream it needs, as Injector::start does with standard input. stream_command and input_command
 * supply texts fit for its last argument.
 */
#include "relay/boat/remote.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/env/environment.hpp"
#include "base/text/base64.hpp"
#include "relay/boat/injector_program.hpp"
#include "relay/boat/service.hpp"

namespace relay::boat {

namespace {

// The size falls back to 1920x1080 when xdpyinfo reports none. A height of -2 keeps the aspect
// ratio and makes the height even: 1920x1080 becomes 1280x720.
constexpr std::string_view kStreamCommand =
    "export DISPLAY=:0; size=$(xdpyinfo 2>/dev/null | awk '/dimensions:/{print $2}'); exec ffmpeg -loglevel error "
    "-nostdin -f x11grab -draw_mouse 1 -framerate 10 -video_size \"${size:-1920x1080}\" -i :0 -vf scale=1280:-2 "
    "-q:v 6 -f mpjpeg -";

// A failed install leaves the injector to start all the same.
constexpr std::string_view kInstallXdotool =
    "command -v xdotool >/dev/null 2>&1 || { sudo -n env DEBIAN_FRONTEND=noninteractive apt-get -o "
    "DPkg::Lock::Timeout=180 install -y -qq xdotool >/dev/null 2>&1 || { sudo -n apt-get -o DPkg::Lock::Timeout=180 "
    "update -qq >/dev/null 2>&1 && sudo -n env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=180 "
    "install -y -qq xdotool >/dev/null 2>&1; }; }";

}  // namespace

base::process::Command remote_command(const Settings& settings, const SshTarget& target, std::string command) {
  base::process::Command ssh;
  ssh.program = settings.ssh_program;
  ssh.arguments = {"-F", target.config_path.string(), target.alias, std::move(command)};
  ssh.environment = base::env::current_environment();
  ssh.stdin_stream = base::process::Redirect::null();
  ssh.stdout_stream = base::process::Redirect::null();
  ssh.stderr_stream = base::process::Redirect::null();
  return ssh;
}

std::string_view stream_command() { return kStreamCommand; }

// The install text holds braces, so it goes in as an argument and not in the format string. Base64
// has no quotes, dollar signs or backslashes and so survives both levels of quoting. With the
// program in the argument, standard input stays free for the event lines.
std::string input_command() {
  return fmt::format("{}; exec python3 -u -c \"import base64; exec(base64.b64decode('{}'))\"", kInstallXdotool,
                     base::base64::encode(kInjectorProgram));
}

}  // namespace relay::boat
