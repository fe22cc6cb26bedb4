#pragma once
// The service's background tasks, which keep this Mac's account and machine group in step with the
// outside while the service runs. They log nothing: their outcome shows in the account status and the
// group view.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "app/service/backend.hpp"
#include "base/async/task.hpp"

namespace app::service {

struct BackgroundTimings {
  std::chrono::milliseconds account_interval = std::chrono::seconds(300);
  std::chrono::milliseconds key_retry = std::chrono::seconds(300);
  std::chrono::milliseconds name_retry = std::chrono::seconds(300);
};

// Gives every paired Mac without a key from this Mac its key; retries after key_retry until a pass
// leaves none without, then ends.
boost::asio::awaitable<void> peer_key_task(std::shared_ptr<ServiceBackend> backend, BackgroundTimings timings = {});

// Tells each peer still waiting for it this Mac's current name; a pass with a failure is retried after
// name_retry, and every pass waits for names_changed.
boost::asio::awaitable<void> peer_name_task(std::shared_ptr<ServiceBackend> backend, BackgroundTimings timings = {});

// While signed in, synchronises the account now, then after every interval or wake of account_changed.
boost::asio::awaitable<void> account_task(std::shared_ptr<ServiceBackend> backend, BackgroundTimings timings = {});

// Started in their order; dropping the handles aborts them.
std::vector<base::async::TaskHandle> start_background_tasks(boost::asio::any_io_executor executor,
                                                            std::shared_ptr<ServiceBackend> backend,
                                                            BackgroundTimings timings = {});

}  // namespace app::service
