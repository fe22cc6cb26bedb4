#pragma once
// The resident pages of the program's own file mappings that it never writes.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace base::process {

// Drops this process's mappings of the pages of the main executable's segments that are loaded without
// write access (its code and read-only data), and the same for the loaded libraries whose file name
// begins with one of `libraries` (as "libsqlite3.so"). The pages stay in the page cache, and a page
// touched again comes back from it unchanged, as a minor fault (or from the file, once the cache has let
// it go): what a long-running program ran only at its start then no longer counts in its resident size.
// Writable segments, whose pages may be the process's private copies (data, relocated read-only data),
// are never touched, nor an object whose code the loader relocated in place. Answers the size of the
// ranges given back (resident or not), or the operating system's error text.
std::expected<std::size_t, std::string> release_read_only_pages(std::span<const std::string_view> libraries);

}  // namespace base::process
