#pragma once
// Items as owner-only files (0600), one per account, named by the account's bytes in hex, in an
// owner-only folder (0700): the place used where no Secret Service is on the session bus. A failure's
// status is the system's error number.
#include <filesystem>

#include "mac/keychain/items.hpp"

namespace mac::keychain {

class FileItems : public Items {
 public:
  explicit FileItems(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::expected<std::optional<std::string>, int> read(std::string_view account) override;
  std::expected<void, int> write(std::string_view account, std::string_view value) override;
  std::expected<void, int> remove(std::string_view account) override;

  std::filesystem::path path_for(std::string_view account) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace mac::keychain
