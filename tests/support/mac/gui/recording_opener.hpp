#pragma once
// An opener that writes down each address it is asked to open.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "mac/gui/opener.hpp"

namespace test_support::mac::gui {

class RecordingOpener : public ::mac::gui::Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    {
      std::lock_guard hold(lock_);
      opened_.push_back(url);
    }
    changed_.notify_all();
    return {};
  }

  // Waits (ten seconds at most) until `count` addresses were opened; those opened.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return opened_.size() >= count; });
    return opened_;
  }

  std::vector<std::string> opened() {
    std::lock_guard hold(lock_);
    return opened_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;
};

}  // namespace test_support::mac::gui
