/*
 * Implements Opener by starting the configured program detached, with the address as argument.
 * Success means only that the program started: what it does with the address afterwards is not
 * reported back.
 */
#include "base/env/environment.hpp"
#include "base/os_error.hpp"
#include "base/process/detached.hpp"
#include "mac/gui/opener.hpp"

namespace mac::gui {
namespace {

class SystemOpener : public Opener {
 public:
  explicit SystemOpener(OpenerSettings settings) : settings_(std::move(settings)) {}

  std::expected<void, std::string> open_url(const std::string& url) override {
    base::process::Command command;
    command.program = settings_.program;
    command.arguments = {url};
    // The handler needs the desktop session's variables (DISPLAY, the XDG folders, PATH).
    command.environment = base::env::current_environment();
    // Keeps the handler's output out of the application's own output and error streams.
    command.stdout_stream = base::process::Redirect::null();
    command.stderr_stream = base::process::Redirect::null();
    auto started = base::process::spawn_detached(command);
    // The error names the address as well as the system's reason, since it can reach the page as
    // the rejection of its call.
    if (!started) return std::unexpected("could not open " + url + ": " + base::os_error_text(started.error()));
    return {};
  }

 private:
  OpenerSettings settings_;
};

}  // namespace

std::shared_ptr<Opener> system_opener(OpenerSettings settings) {
  return std::make_shared<SystemOpener>(std::move(settings));
}

}  // namespace mac::gui
