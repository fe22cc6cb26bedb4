/*
 * Turns each call of the secret store into one Keychain operation, performed in this process on
 * the item files, and translates the answer into the store's own result type. Calls share nothing
 * but the folder's items.
 */
#include "tests/support/relay/folder_secret_store.hpp"

#include <utility>

#include "mac/keychain/operation.hpp"

namespace test_support::relay {

namespace {

// A failure keeps its Keychain error, wrapped as StoreError::Keychain; a success passes its value
// on unchanged.
std::expected<std::optional<std::string>, store::StoreError> as_store_answer(::mac::keychain::Answer answer) {
  if (!answer) return std::unexpected(store::StoreError::Keychain{std::move(answer).error()});
  return std::move(*answer);
}

}  // namespace

// folder_ is declared before items_, so the path is copied before it is moved from. Swapping the
// members would leave folder_ with a moved-from path.
FolderSecretStore::FolderSecretStore(std::filesystem::path folder) : folder_(folder), items_(std::move(folder)) {}

std::string FolderSecretStore::describe() const { return "FolderSecretStore(" + folder_.string() + ")"; }

std::expected<std::optional<std::string>, store::StoreError> FolderSecretStore::get(std::string_view name) {
  return as_store_answer(::mac::keychain::perform(items_, {::mac::keychain::Operation::read, std::string(name), {}, {}}));
}

std::expected<void, store::StoreError> FolderSecretStore::set(std::string_view name, std::string_view value) {
  auto answer = as_store_answer(
      ::mac::keychain::perform(items_, {::mac::keychain::Operation::write, std::string(name), std::string(value), {}}));
  // Only the error matters here; the value of a successful write is dropped.
  if (!answer) return std::unexpected(std::move(answer).error());
  return {};
}

std::expected<void, store::StoreError> FolderSecretStore::remove(std::string_view name) {
  auto answer = as_store_answer(::mac::keychain::perform(items_, {::mac::keychain::Operation::remove, std::string(name), {}, {}}));
  if (!answer) return std::unexpected(std::move(answer).error());
  return {};
}

}  // namespace test_support::relay
