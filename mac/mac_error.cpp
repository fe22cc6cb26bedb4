/*
 * Builds the texts that are put together from an operation phrase or an error code.
 * `MacError::message` reaches them by visiting the variant; the cases that carry a complete
 * message return it in the header instead.
 */
#include "mac/mac_error.hpp"

#include "base/os_error.hpp"

namespace mac {

std::string MacError::DesktopAppRequired::text() const {
  return std::string(operation) + " requires the macOS desktop app";
}

std::string MacError::TimedOut::text() const {
  return "Timed out while macOS " + std::string(operation) + " (" + std::to_string(seconds) + "s)";
}

std::string MacError::OnMainThread::text() const {
  return std::string(operation) + " must not be called on the main thread";
}

std::string MacError::MainRunLoopNotRunning::text() const {
  return std::string(operation) + " needs the macOS main run loop, which is not running";
}

std::string MacError::Io::text() const { return base::os_error_text(code); }

}  // namespace mac
