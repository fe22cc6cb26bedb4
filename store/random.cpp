/*
 * Reads the wanted number of bytes from the operating system in chunks and encodes them as
 * hexadecimal text.
 */
#include "store/random.hpp"

#include <cerrno>
#include <vector>

#include <unistd.h>

#include "base/text/hex.hpp"

namespace store::random {
namespace {

// getentropy refuses more than this many bytes per call.
constexpr std::size_t kEntropyChunk = 256;

}  // namespace

std::expected<std::string, std::error_code> try_hex(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t offset = 0; offset < count; offset += kEntropyChunk) {
    // A count of 600 is read as 256, 256 and 88 bytes.
    const std::size_t length = std::min(kEntropyChunk, count - offset);
    if (::getentropy(bytes.data() + offset, length) != 0) {
      // Bytes already read are dropped, so a caller never gets a shortened text.
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
  }
  return base::hex::encode(bytes);
}

}  // namespace store::random
