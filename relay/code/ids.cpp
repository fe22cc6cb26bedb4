/*
 * Writes random UUIDs as text for ids and tokens; a failing random source ends either call with a
 * 500 error.
 */
#include "relay/code/ids.hpp"

#include <algorithm>

#include "base/crypto/random_uuid.hpp"
#include "base/os_error.hpp"
#include "base/text/uuid.hpp"

namespace relay::code {

std::expected<std::string, ApiError> new_id() {
  auto uuid = base::crypto::random_uuid_v4();
  if (!uuid) return std::unexpected(ApiError{500, "random id: " + base::os_error_text(uuid.error())});
  return base::text::write_uuid(*uuid);
}

std::expected<std::string, ApiError> new_token() {
  std::string token;
  for (int i = 0; i < 2; ++i) {
    auto id = new_id();
    if (!id) return id;
    // 36 characters less 4 hyphens leave 32, so the two rounds give 64.
    std::erase(*id, '-');
    token += *id;
  }
  return token;
}

}  // namespace relay::code
