#pragma once
// The helper serves only the executable it is itself: the process that started it must run the very
// same file (device and inode of /proc/<pid>/exe), so no other program, and no shell, can read the
// items through it.
namespace mac::keychain {

// False when the parent is gone (pid 0 or 1), runs another file, cannot be looked at, or changed
// while it was looked at.
bool started_by_same_executable();

}  // namespace mac::keychain
