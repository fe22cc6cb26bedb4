#pragma once
// What the named locks share: the exclusive hold that poisons its lock when its holder fails, and the
// check that refuses a poisoned lock. A holder that leaves its locked scope by an exception may have
// left the data behind the lock half-changed; the guard finds it by comparing the number of exceptions
// in flight when it was taken with the number in flight when it is released.
#include <atomic>
#include <expected>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

namespace base::sync {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

struct PoisonedLock {
  std::string lock_name;
  std::string message() const { return std::string(kPoisonedLockText); }
};

// The state of a named lock: its name and whether a failed holder poisoned it. Nothing clears it.
class Poison {
 public:
  explicit Poison(std::string name) : name_(std::move(name)) {}
  bool poisoned() const { return poisoned_.load(); }
  const std::string& name() const { return name_; }
  void set() { poisoned_.store(true); }

 private:
  std::string name_;
  std::atomic<bool> poisoned_{false};
};

// Holds `Mutex` (std::mutex or std::shared_mutex) alone until dropped; dropped during stack unwinding,
// it poisons the lock first.
template <class Mutex>
class PoisoningGuard {
 public:
  PoisoningGuard(PoisoningGuard&& other) noexcept;
  PoisoningGuard& operator=(PoisoningGuard&&) = delete;
  PoisoningGuard(const PoisoningGuard&) = delete;
  ~PoisoningGuard();

  // Waits for `mutex` alone; a poisoned lock is released at once and refused.
  static std::expected<PoisoningGuard, PoisonedLock> take(Mutex& mutex, Poison& poison);

 private:
  PoisoningGuard(Mutex& mutex, Poison& poison);
  Mutex* mutex_;
  Poison* poison_;
  int exceptions_at_lock_;
};

extern template class PoisoningGuard<std::mutex>;
extern template class PoisoningGuard<std::shared_mutex>;

}  // namespace base::sync
