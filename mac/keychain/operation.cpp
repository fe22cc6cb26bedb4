/*
 * Carries out a parsed request: perform picks the function for the operation, which calls Items
 * and turns a failing status into the access-failure text. A successful Answer holds text for a
 * found item or a read_many, and nothing for an absent item, a write or a remove.
 */
#include "mac/keychain/operation.hpp"

#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "base/text/utf8.hpp"

namespace mac::keychain {
namespace {

// The Security framework's "item not found", which a write that does not read back reports.
constexpr int kItemNotFound = -25300;

Answer read(Items& items, std::string_view account) {
  auto found = items.read(account);
  if (!found) return std::unexpected(access_failed(found.error()));
  // An absent item skips this test. Bytes that are not UTF-8 could not go into the JSON that
  // read_many builds from this result.
  if (*found && !base::text::is_valid_utf8(**found)) return std::unexpected("A Keychain item is not text.");
  return std::move(*found);
}

Answer write(Items& items, std::string_view account, std::string_view value) {
  if (auto written = items.write(account, value); !written) return std::unexpected(access_failed(written.error()));
  auto back = items.read(account);
  if (!back) return std::unexpected(access_failed(back.error()));
  // The read back succeeded but found nothing, so the place itself gives no status to show.
  if (!*back) return std::unexpected(access_failed(kItemNotFound));
  if (**back != value) return std::unexpected("A Keychain write did not read back.");
  return std::nullopt;
}

// The items as the text of one object, account to text or null; the first failing read fails it all.
Answer read_many(Items& items, const std::vector<std::string>& accounts) {
  auto found = nlohmann::json::object();
  for (const auto& account : accounts) {
    auto item = read(items, account);
    if (!item) return item;
    // A found item, even an empty one, becomes a string and an absent one null. An account listed
    // twice is read twice and keeps one member, with the later result.
    found[account] = *item ? nlohmann::json(std::move(**item)) : nlohmann::json();
  }
  return base::json::dump(found);
}

Answer remove(Items& items, std::string_view account) {
  if (auto removed = items.remove(account); !removed) return std::unexpected(access_failed(removed.error()));
  return std::nullopt;
}

}  // namespace

std::string access_failed(int status) {
  return "macOS Keychain access failed (" + std::to_string(status) +
         "). Unlock your login keychain or allow access, then try again.";
}

Answer perform(Items& items, const Request& request) {
  switch (request.operation) {
    case Operation::read: return read(items, request.account);
    case Operation::write: return write(items, request.account, request.value);
    case Operation::remove: return remove(items, request.account);
    case Operation::read_many: return read_many(items, request.accounts);
  }
  // Reached just by a value outside the enumerators, as each case above returns.
  return std::unexpected("Invalid Keychain request");
}

}  // namespace mac::keychain
