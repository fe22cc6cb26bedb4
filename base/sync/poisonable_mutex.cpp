/*
 * Leaves the waiting and the poison check to the guard's take, giving it both members.
 */
#include "base/sync/poisonable_mutex.hpp"

#include <utility>

namespace base::sync {

PoisonableMutex::PoisonableMutex(std::string name) : poison_(std::move(name)) {}

std::expected<PoisonableMutex::Guard, PoisonedLock> PoisonableMutex::lock() { return Guard::take(mutex_, poison_); }

}  // namespace base::sync
