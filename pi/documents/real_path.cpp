/*
 * Asks POSIX realpath to resolve a path and turns a failure into an error value.
 */
#include "pi/documents/real_path.hpp"

#include <cstdlib>
#include <memory>

#include "pi/documents/errors.hpp"

namespace pi::documents {

std::expected<std::filesystem::path, std::error_code> real_path(const std::filesystem::path& path) {
  // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(last_os_error());
  return std::filesystem::path(real.get());
}

}  // namespace pi::documents
