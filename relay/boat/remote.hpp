#pragma once
// The commands that run on a VM, each reached through ssh with the VM's own configuration: the login
// probe, the desktop's image stream and the input injector.
#include <string>
#include <string_view>

#include "base/process/command.hpp"

namespace relay::boat {

struct Settings;
struct SshTarget;

// ssh -F <config> <alias> <command>, the remote command as one argument; standard streams discarded.
base::process::Command remote_command(const Settings& settings, const SshTarget& target, std::string command);

// ffmpeg's multipart JPEG of display :0 on its standard output: 10 images a second, 1,280 pixels wide.
std::string_view stream_command();
// Installs xdotool when the VM lacks it, then runs the injector (injector.py) from its Base64 text.
std::string input_command();

}  // namespace relay::boat
