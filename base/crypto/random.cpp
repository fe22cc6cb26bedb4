/*
 * Fills a buffer from getentropy, and turns such a buffer into hexadecimal text for random_hex. A
 * failed read gives the errno error and no bytes.
 */
#include "base/crypto/random.hpp"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include "base/text/hex.hpp"
#include "base/try.hpp"

namespace base::crypto {
namespace {

// getentropy refuses more than this many bytes per call.
constexpr std::size_t kEntropyChunk = 256;

}  // namespace

std::expected<std::vector<std::uint8_t>, std::error_code> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // 600 bytes are read as 256, 256 and 88; a count of zero makes no call and gives an empty
  // vector.
  for (std::size_t offset = 0; offset < count; offset += kEntropyChunk) {
    const std::size_t length = std::min(kEntropyChunk, count - offset);
    if (::getentropy(bytes.data() + offset, length) != 0) {
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
  }
  return bytes;
}

std::expected<std::string, std::error_code> random_hex(std::size_t n_bytes) {
  const auto bytes = TRY(random_bytes(n_bytes));
  return base::hex::encode(bytes);
}

}  // namespace base::crypto
