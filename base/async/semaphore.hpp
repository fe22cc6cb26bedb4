#pragma once
// Counts permits. acquire waits for one, oldest waiter first; try_acquire takes one only when free.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <utility>

#include "base/async/detail/wait_queue.hpp"

namespace base::async {

class Semaphore {
 public:
  // Gives its permit back when dropped.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }
    void release();

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* semaphore) : semaphore_(semaphore) {}
    Semaphore* semaphore_;
  };

  explicit Semaphore(std::size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  boost::asio::awaitable<Permit> acquire();
  std::optional<Permit> try_acquire();
  std::size_t available() const;

 private:
  bool take();
  void give_back();
  detail::WaitQueue queue_;
  std::size_t available_;  // guarded by queue_
};

}  // namespace base::async
