#pragma once
// The coding service's secret store without its helper child: the owner-only item files (0600 in a
// 0700 folder) that the Keychain helper keeps where no Secret Service runs, here in a folder the test
// names, read and written by the helper's own operations and failing with its texts.
#include <filesystem>

#include "mac/keychain/file_items.hpp"
#include "store/secret_store.hpp"

namespace test_support::relay {

class FolderSecretStore : public store::SecretStore {
 public:
  explicit FolderSecretStore(std::filesystem::path folder);

  std::string describe() const override;
  std::expected<std::optional<std::string>, store::StoreError> get(std::string_view name) override;
  std::expected<void, store::StoreError> set(std::string_view name, std::string_view value) override;
  std::expected<void, store::StoreError> remove(std::string_view name) override;

 private:
  std::filesystem::path folder_;
  ::mac::keychain::FileItems items_;
};

}  // namespace test_support::relay
