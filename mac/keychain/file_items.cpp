#include "mac/keychain/file_items.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/fs/read_file.hpp"
#include "base/text/hex.hpp"
#include "store/atomic.hpp"

namespace mac::keychain {
namespace {

// A store error's system error number; EIO when it carries none.
int error_number(const store::StoreError& error) {
  if (const auto* io = error.as<store::StoreError::Io>(); io && io->code) return io->code.value();
  return EIO;
}

}  // namespace

std::filesystem::path FileItems::path_for(std::string_view account) const {
  // The suffix keeps the name of the empty account a file name, and apart from temporary files.
  return folder_ / (base::hex::encode(account) + ".item");
}

std::expected<std::optional<std::string>, int> FileItems::read(std::string_view account) {
  auto bytes = base::fs::read_file(path_for(account));
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return std::unexpected(bytes.error().value());
}

std::expected<void, int> FileItems::write(std::string_view account, std::string_view value) {
  // The folder is made owner-only on the way, and a file is never readable by others while it is written.
  auto written = store::atomic::write_atomic(path_for(account), value, ".", ".tmp", "write keychain item");
  if (!written) return std::unexpected(error_number(written.error()));
  return {};
}

std::expected<void, int> FileItems::remove(std::string_view account) {
  if (::unlink(path_for(account).c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(errno);
}

}  // namespace mac::keychain
