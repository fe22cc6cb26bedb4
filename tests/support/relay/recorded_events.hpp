#pragma once
// An event sink that keeps what it is given, for tests that wait for the events of a chat.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

class RecordedEvents {
 public:
  using Event = std::pair<std::string, nlohmann::json>;

  // The sink to hand out; `also` runs with each event as it arrives, on the sender's thread.
  std::function<void(const std::string&, const nlohmann::json&)> sink(
      std::function<void(const Event&)> also = nullptr);

  std::vector<Event> all();
  // Waits (at most a generous guard) until an event of that type has come, and returns all so far.
  std::vector<Event> wait_for_type(const std::string& type);
  // How many events of that type came.
  std::size_t count(const std::string& type);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;  // under mutex_
};

}  // namespace test_support
