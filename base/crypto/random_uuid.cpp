/*
 * Draws as many random bytes as a Uuid holds and lets as_uuid_v4 finish the value; a failed draw
 * returns its error.
 */
#include "base/crypto/random_uuid.hpp"

#include <algorithm>

#include "base/crypto/random.hpp"
#include "base/try.hpp"

namespace base::crypto {

std::expected<base::text::Uuid, std::error_code> random_uuid_v4() {
  const auto bytes = TRY(random_bytes(std::tuple_size_v<base::text::Uuid>));
  base::text::Uuid uuid;
  std::copy(bytes.begin(), bytes.end(), uuid.begin());
  return base::text::as_uuid_v4(uuid);
}

}  // namespace base::crypto
