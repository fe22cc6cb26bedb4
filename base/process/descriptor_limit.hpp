#pragma once
// The process's limit on open descriptors.
#include <sys/resource.h>

#include <expected>
#include <string>

namespace base::process {

// Raises the soft limit to the hard limit, so that a server's connections, its files and its children's
// pipes may use every descriptor the system grants the process. Answers the limit now in force, or
// the operating system's error text.
std::expected<rlim_t, std::string> raise_descriptor_limit();

}  // namespace base::process
