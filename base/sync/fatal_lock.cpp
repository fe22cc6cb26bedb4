/*
 * Each function takes its lock through the mutex's own call and moves the guard out of the result,
 * so the caller holds the lock for as long as it keeps the guard.
 */
#include "base/sync/fatal_lock.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace base::sync {
namespace {

// It does not return, which is why callers may dereference their result right after the check.
[[noreturn]] void abort_for(const std::string& name) {
  std::fprintf(stderr, "fatal error: %s\n", name.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

PoisonableMutex::Guard lock_or_abort(PoisonableMutex& mutex) {
  auto held = mutex.lock();
  if (!held) abort_for(mutex.name());
  return std::move(*held);
}

PoisonableSharedMutex::ReadGuard read_or_abort(PoisonableSharedMutex& mutex) {
  auto held = mutex.read();
  if (!held) abort_for(mutex.name());
  return std::move(*held);
}

PoisonableSharedMutex::WriteGuard write_or_abort(PoisonableSharedMutex& mutex) {
  auto held = mutex.write();
  if (!held) abort_for(mutex.name());
  return std::move(*held);
}

}  // namespace base::sync
