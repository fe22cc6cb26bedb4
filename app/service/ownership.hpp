#pragma once
// The coding service's claim on its support folder: an exclusive advisory lock on code-service.lock,
// held by the open descriptor for the whole run, so one service at most works on a folder. The lock
// goes with the descriptor however the process ends; the lock file itself stays.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include "base/fs/unique_fd.hpp"

namespace app::service {

inline constexpr const char* kLockFileName = "code-service.lock";

class Ownership {
 public:
  // Creates the support folder (set to 0700) and the lock file (0600) as needed, and locks without
  // waiting: a folder owned by another process fails with "coding service already owned: ...".
  static std::expected<Ownership, std::string> acquire(const std::filesystem::path& support);

  // The lock file's owner, as the file system reports it.
  uid_t owner() const { return owner_; }

 private:
  Ownership(base::fs::UniqueFd file, uid_t owner) : file_(std::move(file)), owner_(owner) {}
  base::fs::UniqueFd file_;
  uid_t owner_;
};

}  // namespace app::service
