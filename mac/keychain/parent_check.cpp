#include "mac/keychain/parent_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace mac::keychain {

bool started_by_same_executable() {
  const pid_t parent = ::getppid();
  if (parent == 0 || parent == 1) return false;
  struct stat own {};
  struct stat theirs {};
  if (::stat("/proc/self/exe", &own) != 0) return false;
  if (::stat(("/proc/" + std::to_string(parent) + "/exe").c_str(), &theirs) != 0) return false;
  if (own.st_dev != theirs.st_dev || own.st_ino != theirs.st_ino) return false;
  // A parent that ended meanwhile hands its pid over; the helper is then someone else's child.
  return ::getppid() == parent;
}

}  // namespace mac::keychain
