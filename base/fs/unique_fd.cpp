/*
 * Closes the held descriptor, if any, before taking the new one.
 */
#include "base/fs/unique_fd.hpp"

#include <unistd.h>

namespace base::fs {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace base::fs
