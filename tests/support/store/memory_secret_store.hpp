#pragma once
// A secret store held in memory, for tests: it records every call and can be told to fail.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/secret_store.hpp"

namespace test_support {

class MemorySecretStore : public store::SecretStore {
 public:
  enum class Operation { get, set, remove };
  struct Call {
    Operation operation;
    std::string name;
    bool operator==(const Call&) const = default;
  };

  std::string describe() const override;
  std::expected<std::optional<std::string>, store::StoreError> get(std::string_view name) override;
  std::expected<void, store::StoreError> set(std::string_view name, std::string_view value) override;
  std::expected<void, store::StoreError> remove(std::string_view name) override;

  // Every later call of the operation fails with `store::StoreError::Keychain{text}` until
  // `succeed` is called; `only_name`, when given, limits the failure to that item.
  void fail(Operation operation, std::string text, std::optional<std::string> only_name = std::nullopt);
  void succeed(Operation operation);

  // Direct access to the items, bypassing failures and the call log.
  void put(const std::string& name, const std::string& value);
  std::optional<std::string> item(const std::string& name) const;
  std::map<std::string, std::string> items() const;

  std::vector<Call> calls() const;
  std::size_t count(Operation operation) const;
  void clear_calls();

 private:
  struct Failure {
    std::string text;
    std::optional<std::string> only_name;
  };
  std::optional<store::StoreError> failure_for(Operation operation, std::string_view name) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  std::map<Operation, Failure> failures_;
  std::vector<Call> calls_;
};

}  // namespace test_support
