/*
 * Takes the last component from a path and turns clock times into milliseconds or RFC 3339 text,
 * without keeping any state.
 */
#include "core/meta.hpp"

#include "base/time/rfc3339.hpp"

namespace core::meta {

std::string path_base(std::string_view path) {
  if (path.empty()) return ".";
  // For "/a/b//" the last other character is the "b", so the path is cut to "/a/b" and the result
  // is "b".
  const std::size_t last = path.find_last_not_of('/');
  if (last == std::string_view::npos) return "/";
  path = path.substr(0, last + 1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace file {

std::int64_t unix_millis(std::chrono::system_clock::time_point time) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // One and a half milliseconds before 1970 gives -1, not -2.
  return nanos / 1'000'000;  // integer division truncates toward zero
}

std::string format_rfc3339_nano(std::chrono::system_clock::time_point time) {
  return base::time::format_rfc3339_nanos(time);
}

}  // namespace file
}  // namespace core::meta
