#include "base/async/detail/pending_jobs.hpp"

namespace base::async::detail {

PendingJobs::Ticket::Ticket(boost::asio::execution_context& context)
    : jobs_(&boost::asio::use_service<PendingJobs>(context)) {
  const std::lock_guard lock(jobs_->mutex_);
  ++jobs_->running_;
}

PendingJobs::Ticket::~Ticket() {
  if (jobs_ == nullptr) return;
  // Notified under the lock: the waiting teardown may free the service as soon as it is released.
  const std::lock_guard lock(jobs_->mutex_);
  if (--jobs_->running_ == 0) jobs_->ended_.notify_all();
}

// Runs before the context's queued work is destroyed, so a job that ends in the meantime still finds
// the context it resumes its caller through; that resumption is then dropped with the rest.
void PendingJobs::shutdown() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace base::async::detail
