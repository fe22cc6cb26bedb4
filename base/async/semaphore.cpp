/*
 * Keeps a count under the wait queue's lock, lowered for each Permit handed out and raised when
 * one is released.
 */
#include "base/async/semaphore.hpp"

namespace base::async {

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    semaphore_ = std::exchange(other.semaphore_, nullptr);
  }
  return *this;
}

void Semaphore::Permit::release() {
  if (auto* semaphore = std::exchange(semaphore_, nullptr)) semaphore->give_back();
}

// Callers hold the queue's lock; the zero check keeps the unsigned count from wrapping.
bool Semaphore::take() {
  if (available_ == 0) return false;
  --available_;
  return true;
}

boost::asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
  co_await queue_.wait([this] { return take(); });
  co_return Permit(this);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  if (!queue_.locked([this] { return take(); })) return std::nullopt;
  return Permit(this);
}

std::size_t Semaphore::available() const {
  return queue_.locked([this] { return available_; });
}

void Semaphore::give_back() {
  // With none free and two waiters, the count becomes 1, the older takes it to 0 and the other
  // stays parked.
  queue_.settle([this] { ++available_; });
}

}  // namespace base::async
