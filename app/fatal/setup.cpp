/*
 * Runs the installer once, then either moves its back end into the application's managed state or
 * shows the error.
 */
#include "app/fatal/setup.hpp"

#include "app/desktop/backend.hpp"
#include "app/fatal/page.hpp"

namespace app::fatal {

void setup_step(mac::gui::Application& application, const Installer& install) {
  auto backend = install();
  if (!backend) {
    show(application, backend.error());
    return;
  }
  application.state().manage(std::move(*backend));
}

}  // namespace app::fatal
