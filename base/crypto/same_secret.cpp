/*
 * Checks the lengths first, because memeql_sec reads the same count from both texts.
 */
#include "base/crypto/same_secret.hpp"

#include <nettle/memops.h>

namespace base::crypto {

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && memeql_sec(a.data(), b.data(), a.size()) != 0;
}

}  // namespace base::crypto
