#pragma once
// The service's mappings of code and read-only data that it is not running, given back to the page cache.
#include <cstddef>
#include <expected>
#include <string>

namespace relay::server {

// Drops the resident pages of the executable's code and read-only data and of the libraries that run
// only when something is stored, logged, matched or hashed; what runs later comes back from the page
// cache as minor faults. Most of what a start or a burst of work ran does not run again in a service
// that then idles for hours. The allocator runs all the time, and the C and C++ runtimes are shared
// with most programs of the machine, where the service's share is small. Answers the bytes given back,
// or the operating system's error text.
std::expected<std::size_t, std::string> give_back_mapped_pages();

}  // namespace relay::server
