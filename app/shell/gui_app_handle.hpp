#pragma once
// The desktop application handle over the shell: each request is queued on the main thread and carried
// out there, on the window that has the label at that time.
#include "app/shell/app_handle.hpp"
#include "mac/gui/application.hpp"

namespace app::shell {

SharedAppHandle gui_app_handle(mac::gui::ApplicationRef application);

}  // namespace app::shell
