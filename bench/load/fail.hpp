#pragma once
// How a run that cannot go on ends: with its message, what it started ended, and exit status 2.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

namespace bench::load {

// What a failed run must still end: the service, its agent daemon and their folder.
inline std::function<void()> clean_up;

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "service_load: %s\n", what.c_str());
  if (const auto ending = std::exchange(clean_up, nullptr)) ending();
  std::_Exit(2);
}

}  // namespace bench::load
