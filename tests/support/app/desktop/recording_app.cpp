/*
 * Turns calls on a fake application handle and its window into lines of text that a test reads
 * back. A window has no log of its own: it writes through the app that made it, so one mutex puts
 * the lines of different threads in a single order.
 */
#include "tests/support/app/desktop/recording_app.hpp"

#include <nlohmann/json.hpp>

#include "tests/support/base/eventually.hpp"

namespace test_support::desktop {

namespace {

// Holds a plain reference to the app, so a window must not be used once its RecordingApp is gone.
class RecordingWindow : public app::shell::Window {
 public:
  RecordingWindow(RecordingApp& app, std::string label) : app_(app), label_(std::move(label)) {}
  void eval(std::string script) override { app_.record("eval " + label_ + " " + script); }
  void unminimize() override { app_.record("unminimize " + label_); }
  void show() override { app_.record("show " + label_); }
  void set_focus() override { app_.record("focus " + label_); }

 private:
  RecordingApp& app_;
  std::string label_;
};

}  // namespace

void RecordingApp::emit(std::string_view event, nlohmann::json payload) {
  record("emit " + std::string(event) + " " + payload.dump());
}

std::shared_ptr<app::shell::Window> RecordingApp::window(std::string_view label) {
  std::lock_guard hold(lock_);
  if (label != app::shell::kMainWindow || !main_window_) return nullptr;
  return std::make_shared<RecordingWindow>(*this, std::string(label));
}

void RecordingApp::set_main_window(bool present) {
  std::lock_guard hold(lock_);
  main_window_ = present;
}

std::vector<std::string> RecordingApp::log() const {
  std::lock_guard hold(lock_);
  return log_;
}

bool RecordingApp::wait_for_lines(std::size_t lines) const {
  // log() locks and copies on each check, so other threads can go on recording between checks.
  return test_support::eventually([&] { return log().size() >= lines; });
}

void RecordingApp::record(std::string line) {
  std::lock_guard hold(lock_);
  log_.push_back(std::move(line));
}

}  // namespace test_support::desktop
