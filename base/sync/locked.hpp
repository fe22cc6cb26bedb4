#pragma once
// A value behind a named lock, so that the value cannot be reached without it. Taking the lock hands
// out access to the value for as long as the access lives; a lock left poisoned by a holder that failed
// ends the process with the lock's name, since the value behind it may be half-changed.
//
//   base::sync::Locked<std::set<std::string>> working{"working"};
//   working.lock()->insert(id);
//   auto names = shared.read();   // SharedLocked: many readers, or one writer with write()
//
// Name the access before a loop over the value: in `for (auto& x : *working.lock())` the access ends,
// and the lock with it, before the loop's body runs.
#include <string>
#include <utility>

#include "base/sync/fatal_lock.hpp"
#include "base/sync/poisonable_mutex.hpp"
#include "base/sync/poisonable_shared_mutex.hpp"

namespace base::sync {

template <class Guard, class Value>
class Held {
 public:
  Held(Guard guard, Value& value) : guard_(std::move(guard)), value_(value) {}
  Value& operator*() const { return value_; }
  Value* operator->() const { return &value_; }

 private:
  Guard guard_;
  Value& value_;
};

template <class T>
class Locked {
 public:
  explicit Locked(std::string name, T value = T{}) : mutex_(std::move(name)), value_(std::move(value)) {}
  Held<PoisonableMutex::Guard, T> lock() { return {lock_or_abort(mutex_), value_}; }

 private:
  PoisonableMutex mutex_;
  T value_;
};

template <class T>
class SharedLocked {
 public:
  explicit SharedLocked(std::string name, T value = T{}) : mutex_(std::move(name)), value_(std::move(value)) {}
  Held<PoisonableSharedMutex::ReadGuard, const T> read() {
    return {read_or_abort(mutex_), value_};
  }
  Held<PoisonableSharedMutex::WriteGuard, T> write() {
    return {write_or_abort(mutex_), value_};
  }

 private:
  PoisonableSharedMutex mutex_;
  T value_;
};

}  // namespace base::sync
