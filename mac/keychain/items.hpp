#pragma once
// Where the helper keeps the items of the one service "io.pelorin.sh.relay-keys", one per account. A
// failing call answers its platform status code, which the helper shows in its access-failure text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mac::keychain {

inline constexpr std::string_view kService = "io.pelorin.sh.relay-keys";

class Items {
 public:
  virtual ~Items() = default;
  // The item's bytes, or nothing when there is none.
  virtual std::expected<std::optional<std::string>, int> read(std::string_view account) = 0;
  // Creates the item or replaces its data, so an account never has two.
  virtual std::expected<void, int> write(std::string_view account, std::string_view value) = 0;
  // An absent item is no failure.
  virtual std::expected<void, int> remove(std::string_view account) = 0;
};

}  // namespace mac::keychain
