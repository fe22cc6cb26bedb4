/*
 * Events enter through the function that sink returns, are appended under mutex_, and wake
 * wait_for_type, which searches the whole list again. The readers return copies, so a test can
 * inspect them while more events arrive.
 */
#include "tests/support/relay/recorded_events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/support/base/eventually.hpp"

namespace test_support {
namespace {

bool has_type(const RecordedEvents::Event& event, const std::string& type) {
  // value throws on anything but an object, so the object test has to come first.
  return event.second.is_object() && event.second.value("type", "") == type;
}

}  // namespace

std::function<void(const std::string&, const nlohmann::json&)> RecordedEvents::sink(std::function<void(const Event&)> also) {
  // The function captures this, so the recorder must outlive every sender that holds it.
  return [this, also = std::move(also)](const std::string& session_id, const nlohmann::json& event) {
    Event recorded{session_id, event};
    // Runs before the event is stored and without the lock, so the callback may itself call all or
    // count.
    if (also) also(recorded);
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(recorded));
    }
    changed_.notify_all();
  };
}

std::vector<RecordedEvents::Event> RecordedEvents::all() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvents::Event> RecordedEvents::wait_for_type(const std::string& type) {
  std::unique_lock lock(mutex_);
  // An event that came before the call satisfies the wait at once; a timeout fails the test but
  // still returns the list.
  const bool came = changed_.wait_for(lock, kEventuallyLimit, [&] {
    return std::any_of(events_.begin(), events_.end(), [&](const Event& event) { return has_type(event, type); });
  });
  EXPECT_TRUE(came) << "no event of type " << type;
  return events_;
}

std::size_t RecordedEvents::count(const std::string& type) {
  std::lock_guard lock(mutex_);
  return std::count_if(events_.begin(), events_.end(), [&](const Event& event) { return has_type(event, type); });
}

}  // namespace test_support
