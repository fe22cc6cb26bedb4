#pragma once
// Taking a named lock whose poisoning nothing can recover from: the data behind it may be half-changed
// by the holder that failed, so the process ends with the lock's name as its fatal error, written to
// standard error as "fatal error: <name>" before the abort.
#include "base/sync/poisonable_mutex.hpp"
#include "base/sync/poisonable_shared_mutex.hpp"

namespace base::sync {

PoisonableMutex::Guard lock_or_abort(PoisonableMutex& mutex);
PoisonableSharedMutex::ReadGuard read_or_abort(PoisonableSharedMutex& mutex);
PoisonableSharedMutex::WriteGuard write_or_abort(PoisonableSharedMutex& mutex);

}  // namespace base::sync
