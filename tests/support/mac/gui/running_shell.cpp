/*
 * Runs a shell application on the GUI thread while the test's thread drives it. The constructor
 * builds the application there, posts its loop as a job and waits for set-up; later methods look
 * at windows through on_gui, and page results come back through promises awaited with a limit.
 * These waits belong off the GUI thread, as they would block the very loop that fulfils them.
 */
#include "tests/support/mac/gui/running_shell.hpp"

#include <gdk/gdkx.h>

#include <filesystem>
#include <map>
#include <stdexcept>

#include "base/fs/read_file.hpp"
#include "mac/gui/native.hpp"
#include "tests/support/mac/gui/gui_thread.hpp"

namespace test_support::mac::gui {
namespace {

::mac::gui::SchemeResponse not_found() { return {.status = 404, .content_type = "text/plain", .body = "not found\n"}; }

// The extension is matched with its case, so "A.HTML" is served as application/octet-stream.
std::string content_type(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"}};
  const auto type = types.find(file.extension().string());
  return type != types.end() ? type->second : "application/octet-stream";
}

// Lives on the stack of wait_for(), which disconnects the handler before returning. `last` is
// written and read on the GUI thread only.
struct PropertyWait {
  const char* property;
  std::function<bool(const std::string&)> wanted;
  std::promise<std::string> seen{};
  bool done = false;
  std::string last{};
};

void on_change(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto& wait = *static_cast<PropertyWait*>(data);
  gchar* value = nullptr;
  g_object_get(view, wait.property, &value, nullptr);
  // A null property, such as the address before any load, counts as empty text.
  wait.last = value != nullptr ? value : "";
  g_free(value);
  // The property may match again later, and a second set_value would throw, here through GLib's C
  // frames.
  if (!wait.done && wait.wanted(wait.last)) {
    wait.done = true;
    wait.seen.set_value(wait.last);
  }
}

}  // namespace

::mac::gui::AppInfo fixture_app() {
  return {.name = "shell test", .version = "1.2.3", .identifier = "io.pelorin.shell-test"};
}

// The files of the folder, read at each request; a path that climbs out of it names none.
::mac::gui::SchemeHandler fixture_pages() {
  return [](const ::mac::gui::SchemeRequest& request) {
    const std::string origin = std::string(kFixtureOrigin) + "/";
    if (!request.url.starts_with(origin)) return not_found();
    // Without its leading slash "/index.html" becomes "index.html"; joined as an absolute path it
    // would replace the folder instead of extending it.
    const auto file = std::filesystem::path(request.path).relative_path();
    for (const auto& part : file) {
      // Whole components are compared: "a..b" passes, while "a/../b" is refused although it stays
      // inside.
      if (part == "..") return not_found();
    }
    auto bytes = base::fs::read_file(std::filesystem::path(PELORIN_GUI_FIXTURE_PAGES) / file);
    if (!bytes) return not_found();
    return ::mac::gui::SchemeResponse{.status = 200, .content_type = content_type(file), .body = std::move(*bytes)};
  };
}

std::string fixture_url(const std::string& page) { return std::string(kFixtureOrigin) + "/" + page; }

::mac::gui::WindowOptions fixture_window(const std::string& label, const std::string& url) {
  return {.label = label, .title = label, .url = url, .width = 640, .height = 480, .background = kFixtureBackground};
}

void serve_fixture(::mac::gui::Application& application, const std::string& page) {
  application.register_scheme(std::string(kFixtureScheme), fixture_pages(), {.secure = true});
  application.set_grant({.page_origin = std::string(kFixtureOrigin), .labels = {"main"}, .label_prefixes = {"hud-"}});
  auto main = fixture_window("main", fixture_url(page));
  main.menu_bar = true;
  application.add_window(std::move(main));
}

RunningShell::RunningShell(std::function<void(::mac::gui::Application&)> configure,
                           std::function<void(::mac::gui::Application&)> setup) {
  // Shared with the set-up step, so one that runs after the time-out below still has a live
  // promise to fulfil.
  auto set_up = std::make_shared<std::promise<void>>();
  auto ready = set_up->get_future();
  auto running = std::make_shared<std::promise<int>>();
  status_ = running->get_future();
  application_ = on_gui([&] {
    auto application = std::make_unique<::mac::gui::Application>(fixture_app());
    configure(*application);
    application->set_setup([set_up, setup = std::move(setup)](::mac::gui::Application& shell) {
      if (setup) setup(shell);
      set_up->set_value();
    });
    return application;
  });
  // Posted without waiting, since run() returns only when the application ends.
  post_to_gui([this, running] {
    auto status = application_->run();
    running->set_value(status ? *status : -1);
  });
  // A run that ends before its set-up step also shows up here, after the full 30 s, as nothing
  // else fulfils the promise.
  if (ready.wait_for(std::chrono::seconds(30)) != std::future_status::ready) throw std::runtime_error("the shell did not start");
}

RunningShell::~RunningShell() {
  // Waits for run() to return, so the application is not destroyed under its own loop; it is then
  // destroyed on the thread that built it.
  exit();
  on_gui([this] { application_.reset(); });
}

// A future gives its value once, so only the first call returns the real status; later ones, the
// destructor's included, return 0 at once.
int RunningShell::exit() {
  if (!ended_) {
    ended_ = true;
    application_->exit(0);
    return status_.get();
  }
  return 0;
}

void RunningShell::with(std::function<void(::mac::gui::Application&)> job) {
  on_gui([&] { job(*application_); });
}

std::string RunningShell::window_url(const std::string& label) {
  return on_gui([&] {
    const auto window = application_->window(label);
    // An unknown label gives an empty string.
    return window ? window->url() : std::string();
  });
}

std::string RunningShell::evaluate(const std::string& label, const std::string& script) {
  // Shared with the callback, which may still come after this method has given up and thrown.
  auto result = std::make_shared<std::promise<std::string>>();
  auto text = result->get_future();
  on_gui([&] {
    const auto window = application_->window(label);
    if (!window) throw std::runtime_error("no window " + label);
    // This only starts the script: the job ends at once and leaves the loop free to run it, while
    // the test's thread waits below.
    webkit_web_view_evaluate_javascript(
        ::mac::gui::native_web_view(*window), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* outcome, gpointer data) {
          auto* promise = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), outcome, &error);
          // A script that throws is reported as text beginning with "error: ", not as an
          // exception.
          if (value == nullptr) {
            (*promise)->set_value(std::string("error: ") + (error != nullptr ? error->message : "?"));
            g_clear_error(&error);
          } else {
            char* string = jsc_value_to_string(value);
            (*promise)->set_value(string != nullptr ? string : "");
            g_free(string);
            g_object_unref(value);
          }
          // The C callback carries one raw pointer, so the share travels in a heap-allocated
          // shared_ptr that is freed here.
          delete promise;
        },
        new std::shared_ptr<std::promise<std::string>>(result));
  });
  if (text.wait_for(std::chrono::seconds(20)) != std::future_status::ready) throw std::runtime_error("the script did not end");
  return text.get();
}

std::string RunningShell::wait_for_title(const std::string& label, std::function<bool(const std::string&)> wanted,
                                         std::chrono::milliseconds limit) {
  return wait_for(label, "title", std::move(wanted), limit);
}

std::string RunningShell::wait_for_url(const std::string& label, const std::string& url, std::chrono::milliseconds limit) {
  return wait_for(label, "uri", [url](const std::string& now) { return now == url; }, limit);
}

std::string RunningShell::wait_for(const std::string& label, const char* property,
                                   std::function<bool(const std::string&)> wanted, std::chrono::milliseconds limit) {
  PropertyWait wait{.property = property, .wanted = std::move(wanted)};
  auto seen = wait.seen.get_future();
  gulong handler = 0;
  WebKitWebView* view = nullptr;
  on_gui([&] {
    const auto window = application_->window(label);
    if (!window) throw std::runtime_error("no window " + label);
    view = ::mac::gui::native_web_view(*window);
    // Connecting and checking happen in one GUI job, so no change slips between them. The direct
    // call is needed because a value that already matches sends no notification.
    handler = g_signal_connect(view, (std::string("notify::") + property).c_str(), G_CALLBACK(on_change), &wait);
    on_change(view, nullptr, &wait);
  });
  const bool arrived = seen.wait_for(limit) == std::future_status::ready;
  return on_gui([&] {
    g_signal_handler_disconnect(view, handler);
    // A time-out is an ordinary return value, such as "(timed out) Loading". A match that comes
    // after the limit but before the disconnect still counts as timed out.
    return arrived ? seen.get() : "(timed out) " + wait.last;
  });
}

unsigned long RunningShell::x_window(const std::string& label) {
  return on_gui([&]() -> unsigned long {
    const auto window = application_->window(label);
    if (!window) throw std::runtime_error("no window " + label);
    // A widget has a GDK window only once it is realized, and that window has an X id only under
    // GDK's X11 backend.
    return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(::mac::gui::native_window(*window))));
  });
}

}  // namespace test_support::mac::gui
