/*
 * Turns an operating system error code into a general error.
 */
#include "pi/error.hpp"

#include "base/os_error.hpp"

namespace pi::error {

Error Error::from_os(const std::error_code& code) {
  return general(base::os_error_text(code));
}

}  // namespace pi::error
