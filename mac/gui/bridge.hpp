#pragma once
// Connects a web view's content manager to the application: the command bridge and the opener's link
// interception (bridge_script.hpp), and the page-side scripts that reach them.
#include <webkit2/webkit2.h>

namespace mac::gui {

class Application;
class Window;

void install_bridge(WebKitUserContentManager* manager, Window& window);

}  // namespace mac::gui
