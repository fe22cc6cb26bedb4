#pragma once
// The secret store of the system: every get, set and remove is one exchange with the Keychain helper,
// so no process but the helper itself ever touches the items. Nothing is cached, so a store that was
// locked works on the next call once it is unlocked, with one exception made for start-up: items read
// ahead in one exchange are handed to the first get of each. Every failure is a Keychain error whose
// text is the exchange's message.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/sync/locked.hpp"
#include "mac/keychain/exchange.hpp"
#include "store/secret_store.hpp"

namespace mac::keychain {

// The item that keeps the agent daemon link's spawn secret.
inline constexpr std::string_view kSpawnSecretItem = "agentd-spawn-secret";

class HelperKeychain : public store::SecretStore {
 public:
  explicit HelperKeychain(Settings settings = {}) : settings_(std::move(settings)) {}

  std::string describe() const override { return "HelperKeychain"; }
  // These block their thread for up to the deadline; asynchronous code uses the forms below.
  std::expected<std::optional<std::string>, store::StoreError> get(std::string_view name) override;
  std::expected<void, store::StoreError> set(std::string_view name, std::string_view value) override;
  std::expected<void, store::StoreError> remove(std::string_view name) override;

  // Reads the items in one exchange and keeps each answer for the first get of its name, so a start-up
  // that needs several items runs one helper rather than one per item. A set or remove of a name drops
  // what was kept for it; after a failed exchange nothing is kept and each get asks on its own.
  void read_ahead(std::vector<std::string> names);

  // The same on threads of the store's own (one per exchange place), so a helper waiting on a prompt
  // holds neither the caller's executor nor the shared blocking pool. A call that finds every place
  // taken fails at once.
  boost::asio::awaitable<std::expected<std::optional<std::string>, store::StoreError>> async_get(std::string name);
  boost::asio::awaitable<std::expected<void, store::StoreError>> async_set(std::string name, std::string value);
  boost::asio::awaitable<std::expected<void, store::StoreError>> async_remove(std::string name);

 private:
  Answer run(const Request& request);
  boost::asio::awaitable<Answer> async_run(Request request);
  // The answer read ahead for the name, taken out; none when there is none.
  std::optional<std::optional<std::string>> take_read_ahead(std::string_view name);

  Settings settings_;
  base::sync::Locked<std::map<std::string, std::optional<std::string>, std::less<>>> ahead_{"keychain read ahead"};
};

// What the agent daemon link calls to keep a spawn secret it has just made (the link's persist
// function): stores it as "agentd-spawn-secret" in `secrets` and answers the error's text when that fails.
std::function<std::optional<std::string>(const std::string& secret)> spawn_secret_saver(
    store::SharedSecretStore secrets);

}  // namespace mac::keychain
