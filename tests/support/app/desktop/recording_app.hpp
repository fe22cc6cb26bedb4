#pragma once
// A desktop application handle for tests: it writes down every event and window request, in order, as
// one line each ("emit <event> <payload>", "eval main <script>", "unminimize main", ...), and has a main
// window only when told so.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/app_handle.hpp"

namespace test_support::desktop {

class RecordingApp : public app::shell::AppHandle {
 public:
  void emit(std::string_view event, nlohmann::json payload) override;
  std::shared_ptr<app::shell::Window> window(std::string_view label) override;

  void set_main_window(bool present);
  std::vector<std::string> log() const;
  // Waits (a few seconds at most) until the log holds at least `lines` lines; false when it never did.
  bool wait_for_lines(std::size_t lines) const;

  void record(std::string line);

 private:
  mutable std::mutex lock_;
  std::vector<std::string> log_;
  bool main_window_ = false;
};

}  // namespace test_support::desktop
