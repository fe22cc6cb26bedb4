#pragma once
// One top-level window of the application, known by its label, holding one web view. Created by the
// application (from its window list when the loop starts, or later by Application::create_window);
// every operation runs on the main thread and fails once the window is closed.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mac/gui/rgba.hpp"

namespace mac::gui {

class Application;

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;  // the first page
  int width = 800;  // inner size, in logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  Rgba background{};        // of the window and of its web view
  bool visible = true;
  bool resizable = true;
  bool menu_bar = false;          // shows the application's menu bar above the page
  bool ends_application = false;  // closing it asks the application to exit
  // Called with each address the page is about to show (link clicks, redirects, scripts): false cancels
  // that navigation. Nothing: every navigation goes ahead.
  std::function<bool(std::string_view url)> navigation_filter{};
};

class Window {
 public:
  Window(Application& application, WindowOptions options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const;
  bool is_open() const;
  // The page's address, as the web view has it now.
  std::string url() const;

  std::expected<void, std::string> navigate(const std::string& url);
  std::expected<void, std::string> reload();
  // Runs the script in the page, without waiting for it.
  std::expected<void, std::string> eval(std::string_view script);
  std::expected<void, std::string> show();
  std::expected<void, std::string> unminimize();
  std::expected<void, std::string> focus();
  // Closes it for good, as the user would.
  void close();

  std::expected<void, std::string> set_background(Rgba colour);
  std::expected<void, std::string> set_web_view_background(Rgba colour);
  Rgba background() const;
  Rgba web_view_background() const;

  struct Native;
  Native& native() const { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

}  // namespace mac::gui
