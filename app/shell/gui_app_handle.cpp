/*
 * Implements the desktop handle by queuing work on the application's main thread. A window object
 * holds just the application reference and a label, never the window itself, so it may outlive the
 * window it names.
 */
#include "app/shell/gui_app_handle.hpp"

#include <string>

namespace app::shell {
namespace {

class GuiWindow : public Window {
 public:
  GuiWindow(mac::gui::ApplicationRef application, std::string label)
      : application_(std::move(application)), label_(std::move(label)) {}

  void eval(std::string script) override {
    on_window([script = std::move(script)](mac::gui::Window& window) { (void)window.eval(script); });
  }
  void unminimize() override {
    on_window([](mac::gui::Window& window) { (void)window.unminimize(); });
  }
  void show() override {
    on_window([](mac::gui::Window& window) { (void)window.show(); });
  }
  void set_focus() override {
    on_window([](mac::gui::Window& window) { (void)window.focus(); });
  }

 private:
  // The label is looked up when the work runs, and the work is dropped if no window has it by
  // then. The label is copied because this object may be gone before that.
  void on_window(std::function<void(mac::gui::Window&)> work) {
    application_.on_main_thread([label = label_, work = std::move(work)](mac::gui::Application& application) {
      if (const auto window = application.window(label)) work(*window);
    });
  }

  mac::gui::ApplicationRef application_;
  std::string label_;
};

class GuiAppHandle : public AppHandle {
 public:
  explicit GuiAppHandle(mac::gui::ApplicationRef application) : application_(std::move(application)) {}

  void emit(std::string_view event, nlohmann::json payload) override {
    // The event name is copied, as the caller's view may end before the main thread gets to it.
    application_.on_main_thread([event = std::string(event), payload = std::move(payload)](mac::gui::Application& application) {
      application.emit(event, payload);
    });
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    if (!application_.has_window(label)) return nullptr;
    return std::make_shared<GuiWindow>(application_, std::string(label));
  }

 private:
  mac::gui::ApplicationRef application_;
};

}  // namespace

SharedAppHandle gui_app_handle(mac::gui::ApplicationRef application) {
  return std::make_shared<GuiAppHandle>(std::move(application));
}

}  // namespace app::shell
