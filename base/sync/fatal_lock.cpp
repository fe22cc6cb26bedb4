#include "base/sync/fatal_lock.hpp"

#include <cstdio>
#include <cstdlib>

namespace base::sync {

PoisonableMutex::Guard lock_or_abort(PoisonableMutex& mutex) {
  auto held = mutex.lock();
  if (held) return std::move(*held);
  std::fprintf(stderr, "fatal error: %s\n", mutex.name().c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace base::sync
