/*
 * Runs one io_context on at least one thread and joins them all on destruction.
 */
#include "base/async/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

namespace asio = boost::asio;

namespace base::async {

struct Runtime::Impl {
  explicit Impl(std::size_t threads) : context(static_cast<int>(threads)), work(context.get_executor()) {
    for (std::size_t i = 0; i < threads; ++i) workers.emplace_back([this] { context.run(); });
  }
  // Stopping makes run() return without draining queued handlers. A worker cannot join itself, so
  // this must run on another thread.
  ~Impl() {
    work.reset();
    context.stop();
    for (auto& worker : workers) worker.join();
  }
  asio::io_context context;
  // Without it, run() would return whenever the context had no work left.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> workers;
};

Runtime::Runtime(std::size_t threads) : impl_(std::make_unique<Impl>(threads == 0 ? 1 : threads)) {}
Runtime::~Runtime() = default;

asio::any_io_executor Runtime::executor() { return impl_->context.get_executor(); }
asio::io_context& Runtime::context() { return impl_->context; }

}  // namespace base::async
