#include "app/service/background.hpp"

#include "base/async/deadline.hpp"

namespace app::service {

boost::asio::awaitable<void> account_task(std::shared_ptr<ServiceBackend> backend, BackgroundTimings timings) {
  for (;;) {
    if (backend->account->signed_in()) (void)co_await backend->account->synced_status();
    (void)co_await base::async::with_deadline(backend->account_changed.notified(),
                                              std::chrono::steady_clock::now() + timings.account_interval);
  }
}

std::vector<base::async::TaskHandle> start_background_tasks(boost::asio::any_io_executor executor,
                                                            std::shared_ptr<ServiceBackend> backend,
                                                            BackgroundTimings timings) {
  std::vector<base::async::TaskHandle> tasks;
  tasks.push_back(base::async::spawn(executor, account_task(std::move(backend), timings)));
  return tasks;
}

}  // namespace app::service
