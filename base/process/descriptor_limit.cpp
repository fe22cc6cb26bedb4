/*
 * Lifts the soft descriptor limit to the hard one, which takes no privilege because the hard limit
 * itself stays as it was.
 */
#include "base/process/descriptor_limit.hpp"

#include "base/os_error.hpp"

namespace base::process {

std::expected<rlim_t, std::string> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(last_os_error_text());
  if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(last_os_error_text());
  return limit.rlim_cur;
}

}  // namespace base::process
