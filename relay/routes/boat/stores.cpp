/*
 * Runs each change to the owners or bindings on the blocking pool, so the coroutine's own thread
 * does not wait for the store. grant, bind and unbind each pack their arguments into a job, and
 * on_pool awaits it and merges the two ways it can fail into one result.
 */
#include "relay/routes/boat/stores.hpp"

#include <utility>

#include "base/async/blocking.hpp"
#include "relay/boat/service.hpp"
#include "relay/routes/boat/error.hpp"

namespace relay::routes::boat {

namespace {

template <class Job>
boost::asio::awaitable<std::expected<void, ApiError>> on_pool(Job job) {
  auto done = co_await base::async::run_blocking(std::move(job));
  // This outer failure is run_blocking's own and becomes a 500. The job's result lies inside and
  // is passed on as it is.
  if (!done) co_return std::unexpected(ApiError{500, done.error().message});
  co_return std::move(*done);
}

}  // namespace

boost::asio::awaitable<std::expected<void, ApiError>> grant(::relay::boat::BoatService& boat, std::string sandbox_id,
                                                            std::string chat) {
  // The job owns its strings, as it runs on another thread, but holds boat by reference, so the
  // service must outlive the await.
  auto job = [&boat, sandbox_id = std::move(sandbox_id), chat = std::move(chat)]() -> std::expected<void, ApiError> {
    auto granted = boat.owners().grant(sandbox_id, chat);
    if (!granted) return std::unexpected(api_error(std::move(granted).error()));
    return {};
  };
  co_return co_await on_pool(std::move(job));
}

boost::asio::awaitable<std::expected<void, ApiError>> bind(::relay::boat::BoatService& boat, std::string chat,
                                                           store::BoatBinding binding) {
  // The lambda is mutable because it moves its binding into the store, so it can be run only once.
  auto job = [&boat, chat = std::move(chat), binding = std::move(binding)]() mutable -> std::expected<void, ApiError> {
    auto bound = boat.bindings().bind(chat, std::move(binding));
    if (!bound) return std::unexpected(ApiError::from(bound.error()));
    return {};
  };
  co_return co_await on_pool(std::move(job));
}

boost::asio::awaitable<std::expected<void, ApiError>> unbind(::relay::boat::BoatService& boat, std::string chat) {
  auto job = [&boat, chat = std::move(chat)]() -> std::expected<void, ApiError> {
    auto unbound = boat.bindings().unbind(chat);
    if (!unbound) return std::unexpected(ApiError::from(unbound.error()));
    return {};
  };
  co_return co_await on_pool(std::move(job));
}

}  // namespace relay::routes::boat
