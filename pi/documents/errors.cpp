/*
 * Turns messages and system error codes into errors whose kind tells a refusal from a failed
 * write.
 */
#include "pi/documents/errors.hpp"

#include <cerrno>

#include "base/os_error.hpp"

namespace pi::documents {

error::Error refused(std::string_view message) { return {error::Kind::conflict, std::string(message)}; }

error::Error refused_by_os(const std::error_code& code) { return refused(base::os_error_text(code)); }

error::Error failed_by_os(const std::error_code& code) { return error::Error::from_os(code); }

error::Error io_error(const std::error_code& code, std::string_view relative) {
  if (code == std::errc::no_such_file_or_directory) {
    // Both spellings of the root, empty and ".", get words, since neither would read as a name.
    const std::string_view name = relative.empty() || relative == "." ? "the working directory" : relative;
    return refused(std::string(name) + " no longer exists on disk");
  }
  return refused_by_os(code);
}

// Call it straight after the failing call, before anything else can overwrite errno.
std::error_code last_os_error() { return {errno, std::system_category()}; }

}  // namespace pi::documents
