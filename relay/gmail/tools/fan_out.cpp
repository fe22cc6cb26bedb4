#include "relay/gmail/tools/fan_out.hpp"

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <utility>

#include "base/async/semaphore.hpp"
#include "base/async/task.hpp"
#include "base/async/watch.hpp"

namespace relay::gmail::tools {

namespace {

using Result = std::expected<nlohmann::json, GmailError>;

// Shared by the requests, so that one dropped while it unwinds still finds what it uses.
struct FanOut {
  FanOut(const Mailbox& mailbox, std::size_t count) : mailbox(mailbox), results(count) {}
  const Mailbox mailbox;
  base::async::Semaphore permits{kThreadsAtOnce};
  std::vector<std::optional<Result>> results;  // each written by its own request, read after it ended
  base::async::Watch<std::size_t> ended{0};
};

// Counts the request as ended however it ends, cancelled included.
struct Ending {
  std::shared_ptr<FanOut> fan_out;
  ~Ending() {
    fan_out->ended.modify([](std::size_t& count) { ++count; });
  }
};

boost::asio::awaitable<void> fetch(std::shared_ptr<FanOut> fan_out, std::size_t index, std::string id) {
  const Ending ending{fan_out};
  // Named rather than braced inside co_await: g++ 12 cannot build such lists in a coroutine.
  Segments path{"threads", std::move(id)};
  base::url::FormPairs query{
      {"format", "metadata"}, {"metadataHeaders", "Subject"}, {"metadataHeaders", "From"}, {"metadataHeaders", "Date"}};
  auto permit = co_await fan_out->permits.acquire();
  fan_out->results[index] = co_await fan_out->mailbox.get(std::move(path), std::move(query));
}

}  // namespace

boost::asio::awaitable<std::expected<std::vector<nlohmann::json>, GmailError>> thread_metadata(
    const Mailbox& mailbox, std::vector<std::string> ids) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto fan_out = std::make_shared<FanOut>(mailbox, ids.size());
  std::vector<base::async::TaskHandle> requests;
  for (std::size_t i = 0; i < ids.size(); ++i) requests.push_back(base::async::spawn(executor, fetch(fan_out, i, ids[i])));

  std::vector<nlohmann::json> threads;
  std::optional<GmailError> failure;
  for (std::size_t i = 0; i < requests.size() && !failure; ++i) {
    co_await requests[i].join();
    auto& result = fan_out->results[i];
    if (result && *result) threads.push_back(std::move(**result));
    else failure = result ? std::move(result->error()) : GmailError::message("Gmail request: cancelled");
  }
  if (!failure) co_return threads;
  for (auto& request : requests) request.abort();
  co_await fan_out->ended.subscribe().wait_for([count = ids.size()](std::size_t ended) { return ended == count; });
  co_return std::unexpected(std::move(*failure));
}

}  // namespace relay::gmail::tools
