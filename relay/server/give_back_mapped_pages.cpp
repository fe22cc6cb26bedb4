/*
 * Passes a fixed list of library names to the process helper and hands its answer, a byte count or
 * an error text, back unchanged.
 */
#include "relay/server/give_back_mapped_pages.hpp"

#include <string_view>

#include "base/process/read_only_pages.hpp"

namespace relay::server {

std::expected<std::size_t, std::string> give_back_mapped_pages() {
  static constexpr std::string_view kLibraries[] = {"libsqlite3.so", "libspdlog.so", "libfmt.so", "libre2.so",
                                                    "libnettle.so"};
  return base::process::release_read_only_pages(kLibraries);
}

}  // namespace relay::server
