#include "tests/app/shell/running_shell.hpp"

#include <gdk/gdkx.h>

#include <stdexcept>

#include "app/assets/asset_table.hpp"
#include "app/lib/configuration.hpp"
#include "app/lib/front_end_scheme.hpp"
#include "mac/gui/native.hpp"
#include "tests/app/shell/gui_thread.hpp"

namespace shell_test {
namespace fixture {
const app::assets::AssetTable& front_end();
}

namespace {

// The table is static: a shared pointer that owns nothing.
relay::assets::SharedAssetSource fixture_assets() {
  return relay::assets::SharedAssetSource(std::shared_ptr<void>(), &fixture::front_end());
}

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
  wait.last = value != nullptr ? value : "";
  g_free(value);
  if (!wait.done && wait.wanted(wait.last)) {
    wait.done = true;
    wait.seen.set_value(wait.last);
  }
}

}  // namespace

std::string fixture_url(const std::string& page) { return std::string(app::lib::kAssetOrigin) + "/" + page; }

mac::gui::WindowOptions fixture_window(const std::string& label, const std::string& url) {
  return {.label = label, .title = label, .url = url, .width = 640, .height = 480, .background = kFixtureBackground};
}

void serve_fixture(mac::gui::Application& application, const std::string& page) {
  application.register_scheme(std::string(app::lib::kAssetScheme), app::lib::front_end_scheme(fixture_assets()),
                              {.secure = true});
  application.set_grant(app::lib::page_grant());
  auto main = fixture_window("main", fixture_url(page));
  main.menu_bar = true;
  application.add_window(std::move(main));
}

RunningShell::RunningShell(std::function<void(mac::gui::Application&)> configure,
                           std::function<void(mac::gui::Application&)> setup) {
  auto set_up = std::make_shared<std::promise<void>>();
  auto ready = set_up->get_future();
  auto running = std::make_shared<std::promise<int>>();
  status_ = running->get_future();
  application_ = on_gui([&] {
    auto application = std::make_unique<mac::gui::Application>(app::lib::app_info());
    configure(*application);
    application->set_setup([set_up, setup = std::move(setup)](mac::gui::Application& shell) {
      if (setup) setup(shell);
      set_up->set_value();
    });
    return application;
  });
  post_to_gui([this, running] {
    auto status = application_->run();
    running->set_value(status ? *status : -1);
  });
  if (ready.wait_for(std::chrono::seconds(30)) != std::future_status::ready) throw std::runtime_error("the shell did not start");
}

RunningShell::~RunningShell() {
  exit();
  on_gui([this] { application_.reset(); });
}

int RunningShell::exit() {
  if (!ended_) {
    ended_ = true;
    application_->exit(0);
    return status_.get();
  }
  return 0;
}

void RunningShell::with(std::function<void(mac::gui::Application&)> job) {
  on_gui([&] { job(*application_); });
}

std::string RunningShell::window_url(const std::string& label) {
  return on_gui([&] {
    const auto window = application_->window(label);
    return window ? window->url() : std::string();
  });
}

std::string RunningShell::evaluate(const std::string& label, const std::string& script) {
  auto result = std::make_shared<std::promise<std::string>>();
  auto text = result->get_future();
  on_gui([&] {
    const auto window = application_->window(label);
    if (!window) throw std::runtime_error("no window " + label);
    webkit_web_view_evaluate_javascript(
        mac::gui::native_web_view(*window), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* outcome, gpointer data) {
          auto* promise = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), outcome, &error);
          if (value == nullptr) {
            (*promise)->set_value(std::string("error: ") + (error != nullptr ? error->message : "?"));
            g_clear_error(&error);
          } else {
            char* string = jsc_value_to_string(value);
            (*promise)->set_value(string != nullptr ? string : "");
            g_free(string);
            g_object_unref(value);
          }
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
    view = mac::gui::native_web_view(*window);
    handler = g_signal_connect(view, (std::string("notify::") + property).c_str(), G_CALLBACK(on_change), &wait);
    on_change(view, nullptr, &wait);
  });
  const bool arrived = seen.wait_for(limit) == std::future_status::ready;
  return on_gui([&] {
    g_signal_handler_disconnect(view, handler);
    return arrived ? seen.get() : "(timed out) " + wait.last;
  });
}

unsigned long RunningShell::x_window(const std::string& label) {
  return on_gui([&]() -> unsigned long {
    const auto window = application_->window(label);
    if (!window) throw std::runtime_error("no window " + label);
    return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(mac::gui::native_window(*window))));
  });
}

}  // namespace shell_test
