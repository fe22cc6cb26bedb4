/*
 * Turns store calls into helper exchanges: get, set and remove build a Request, run or async_run
 * carries it out, and as_item or as_done turns the Answer into the store's result. The blocking
 * forms work on the caller's thread, the awaitable ones on a private pool after taking a slot.
 * Both share the read-ahead map: a get takes its name's entry out before it would ask the helper,
 * and a set or remove drops the entry before its exchange.
 */
#include "mac/keychain/helper_keychain.hpp"

#include <boost/asio/thread_pool.hpp>

#include <nlohmann/json.hpp>

#include "base/async/blocking.hpp"
#include "base/json/parse.hpp"
#include "mac/keychain/place.hpp"

namespace mac::keychain {
namespace {

// One thread per exchange place: a call that holds a place always finds a thread at once.
boost::asio::thread_pool& keychain_pool() {
  static boost::asio::thread_pool pool(kMostExchanges);
  return pool;
}

store::StoreError keychain_error(std::string text) { return store::StoreError::Keychain{std::move(text)}; }

// Keeps three outcomes apart: an error, an empty optional for an absent item, and the item's text.
std::expected<std::optional<std::string>, store::StoreError> as_item(Answer answer) {
  if (!answer) return std::unexpected(keychain_error(std::move(answer.error())));
  return std::move(*answer);
}

std::expected<void, store::StoreError> as_done(Answer answer) {
  if (!answer) return std::unexpected(keychain_error(std::move(answer.error())));
  return {};
}

}  // namespace

Answer HelperKeychain::run(const Request& request) {
  log_place_once(settings_.environment.value_or(base::env::current_environment()));
  return exchange(request, settings_);
}

boost::asio::awaitable<Answer> HelperKeychain::async_run(Request request) {
  // Taken before the job is queued, so a call without a place fails here instead of waiting in the
  // pool; the slot then moves into the job and on to exchange. The job also holds this, so the
  // store must outlive it.
  auto slot = Slot::take();
  if (!slot) co_return std::unexpected(busy_message());
  // Every value below is named: g++ 12 destroys temporaries of a co_await expression twice.
  auto job = [this, slot = std::move(*slot), request = std::move(request)]() mutable {
    log_place_once(settings_.environment.value_or(base::env::current_environment()));
    return exchange(std::move(slot), request, settings_);
  };
  auto answer = co_await base::async::run_blocking(keychain_pool(), std::move(job));
  // This error is run_blocking's own; a failure of the exchange sits in the inner Answer and
  // passes through the next line.
  if (!answer) co_return std::unexpected(std::move(answer.error().message));
  co_return std::move(*answer);
}

void HelperKeychain::read_ahead(std::vector<std::string> names) {
  auto answer = run(Request{Operation::read_many, {}, {}, std::move(names)});
  if (!answer || !*answer) return;
  // Text that does not parse becomes null, which is no object, so nothing is kept and later gets
  // ask on their own.
  const auto found = base::json::parse(**answer).value_or(nullptr);
  if (!found.is_object()) return;
  const std::lock_guard lock(ahead_mutex_);
  for (const auto& [name, value] : found.items()) {
    if (value.is_string()) {
      ahead_.insert_or_assign(name, value.get<std::string>());
    } else if (value.is_null()) {
      // An absent item is kept too, so its first get answers nothing without running a helper.
      ahead_.insert_or_assign(name, std::nullopt);
    }
  }
}

// The outer optional tells whether the name was read ahead, the inner one whether the item exists:
// a kept null comes back as a filled outer with an empty inner.
std::optional<std::optional<std::string>> HelperKeychain::take_read_ahead(std::string_view name) {
  const std::lock_guard lock(ahead_mutex_);
  const auto found = ahead_.find(name);
  if (found == ahead_.end()) return std::nullopt;
  auto kept = std::move(found->second);
  ahead_.erase(found);
  return kept;
}

std::expected<std::optional<std::string>, store::StoreError> HelperKeychain::get(std::string_view name) {
  if (auto kept = take_read_ahead(name)) return std::move(*kept);
  return as_item(run(Request{Operation::read, std::string(name), {}, {}}));
}

std::expected<void, store::StoreError> HelperKeychain::set(std::string_view name, std::string_view value) {
  (void)take_read_ahead(name);
  // The kept answer is gone by now, even if this write fails, so a later get cannot return the old
  // value from it.
  return as_done(run(Request{Operation::write, std::string(name), std::string(value), {}}));
}

std::expected<void, store::StoreError> HelperKeychain::remove(std::string_view name) {
  (void)take_read_ahead(name);
  return as_done(run(Request{Operation::remove, std::string(name), {}, {}}));
}

boost::asio::awaitable<std::expected<std::optional<std::string>, store::StoreError>> HelperKeychain::async_get(
    std::string name) {
  if (auto kept = take_read_ahead(name)) co_return std::move(*kept);
  Request request{Operation::read, std::move(name), {}, {}};
  auto answer = co_await async_run(std::move(request));
  co_return as_item(std::move(answer));
}

boost::asio::awaitable<std::expected<void, store::StoreError>> HelperKeychain::async_set(std::string name,
                                                                                        std::string value) {
  (void)take_read_ahead(name);
  Request request{Operation::write, std::move(name), std::move(value), {}};
  auto answer = co_await async_run(std::move(request));
  co_return as_done(std::move(answer));
}

boost::asio::awaitable<std::expected<void, store::StoreError>> HelperKeychain::async_remove(std::string name) {
  (void)take_read_ahead(name);
  Request request{Operation::remove, std::move(name), {}, {}};
  auto answer = co_await async_run(std::move(request));
  co_return as_done(std::move(answer));
}

std::function<std::optional<std::string>(const std::string& secret)> spawn_secret_saver(
    store::SharedSecretStore secrets) {
  // An empty result means the secret was saved; a text says why it was not.
  return [secrets = std::move(secrets)](const std::string& secret) -> std::optional<std::string> {
    if (auto saved = secrets->set(kSpawnSecretItem, secret); !saved) return saved.error().message();
    return std::nullopt;
  };
}

}  // namespace mac::keychain
