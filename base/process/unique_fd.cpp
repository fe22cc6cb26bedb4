/*
 * Closes the descriptor held so far, if there is one, before storing the new one.
 */
#include "base/process/unique_fd.hpp"

#include <unistd.h>

namespace base::process {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace base::process
