#pragma once
// The blocking-pool jobs that coroutines of one execution context wait on. A job aborted with its
// caller still runs to its end and then resumes the caller through the context; a context that went
// first would be touched after it was freed, and so would the frames the job refers to. So the
// context's teardown waits here until every job started from it has ended.
#include <boost/asio/execution_context.hpp>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace base::async::detail {

class PendingJobs : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit PendingJobs(boost::asio::execution_context& context) : service(context) {}

  // Counts one job from taking to dropping; dropped only once the job has resumed its caller, or
  // without running it.
  class Ticket {
   public:
    explicit Ticket(boost::asio::execution_context& context);
    Ticket(Ticket&& other) noexcept : jobs_(std::exchange(other.jobs_, nullptr)) {}
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    PendingJobs* jobs_;
  };

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;  // under mutex_
};

}  // namespace base::async::detail
