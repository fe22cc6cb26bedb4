#pragma once
// A process probe whose processes and containers the test sets, counting how often it was asked.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "store/processes.hpp"

namespace test_support {

class ScriptedProbe : public store::ProcessProbe {
 public:
  std::string describe() const override { return "scripted probe"; }
  store::ProcessSnapshot probe() override {
    ++probes;
    std::lock_guard guard(mutex);
    return snapshot;
  }
  std::set<std::string> containers() override {
    std::lock_guard guard(mutex);
    return running_containers;
  }
  void set(store::ProcessSnapshot next) {
    std::lock_guard guard(mutex);
    snapshot = std::move(next);
  }

  std::atomic<int> probes{0};
  std::mutex mutex;
  store::ProcessSnapshot snapshot;
  std::set<std::string> running_containers;
};

}  // namespace test_support
