#pragma once
// Figures of the service from /proc: its size and descriptors, what the kernel holds
// of its writes that the clients have not read, and the peaks of those while it runs.
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "bench/service_home.hpp"

namespace bench::load {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Size {
  double rss_mb = 0;
  int threads = 0;
};

inline Size size_of(pid_t pid) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  Size size;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) size.rss_mb = std::stod(line.substr(6)) / 1024;
    if (line.starts_with("Threads:")) size.threads = std::stoi(line.substr(8));
  }
  return size;
}

inline int descriptors_of(pid_t pid) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
  return count;
}

// What the kernel holds of the service's writes to the clients that the clients have not taken in yet
// (each socket's Send-Q, from /proc/net/tcp): in all, and the most on one socket. A figure near the
// kernel's send buffer means the clients, not the service, set the pace.
struct Backlog {
  double total_mb = 0;
  double most_mb = 0;
};

inline Backlog unsent_by(std::uint16_t port) {
  std::istringstream table(read_text("/proc/net/tcp"));
  Backlog backlog;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    if (!(fields >> slot >> local >> remote >> state >> queues) || state != "01") continue;  // established only
    const auto colon = local.find(':');
    if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    const double unsent_mb = static_cast<double>(std::stoull(queues.substr(0, queues.find(':')), nullptr, 16)) / 1e6;
    backlog.total_mb += unsent_mb;
    backlog.most_mb = std::max(backlog.most_mb, unsent_mb);
  }
  return backlog;
}

// The highest RSS and thread count of the service while it runs, and the highest backlog of its writes
// on the relay's port, read every 100 ms.
class PeakWatch {
 public:
  PeakWatch(pid_t pid, std::uint16_t port) : thread_([this, pid, port] {
      while (!stop_.load()) {
        const auto now = size_of(pid);
        const auto unsent = unsent_by(port);
        {
          const std::lock_guard held(lock_);
          peak_.rss_mb = std::max(peak_.rss_mb, now.rss_mb);
          peak_.threads = std::max(peak_.threads, now.threads);
          unsent_.total_mb = std::max(unsent_.total_mb, unsent.total_mb);
          unsent_.most_mb = std::max(unsent_.most_mb, unsent.most_mb);
        }
        std::this_thread::sleep_for(100ms);
      }
    }) {}
  ~PeakWatch() {
    stop_.store(true);
    thread_.join();
  }
  Size peak() {
    const std::lock_guard held(lock_);
    return peak_;
  }
  Backlog peak_unsent() {
    const std::lock_guard held(lock_);
    return unsent_;
  }

 private:
  std::mutex lock_;
  Size peak_;
  Backlog unsent_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench::load
