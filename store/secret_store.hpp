#pragma once
// The secret store: named text items (the relay master key, the peers' access keys, ...) kept outside
// the support files. Every call blocks until the store has answered. The coding service hands the stores
// one shared instance; its implementation runs the Keychain helper.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/error.hpp"

namespace store {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // A short description for logs; never the items' values.
  virtual std::string describe() const = 0;
  // The item's text, or nothing when there is no such item.
  virtual std::expected<std::optional<std::string>, StoreError> get(std::string_view name) = 0;
  // Creates or replaces the item.
  virtual std::expected<void, StoreError> set(std::string_view name, std::string_view value) = 0;
  // Deletes the item; an absent item is no error. (The operation the system calls "delete".)
  virtual std::expected<void, StoreError> remove(std::string_view name) = 0;
};

using SharedSecretStore = std::shared_ptr<SecretStore>;

}  // namespace store
