#pragma once
// Checks and bounded reads of one resolved file of a chat. A link in the last position is followed
// only to a target inside the root; messages name the relative path, never the absolute one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "pi/error.hpp"

namespace pi::documents {

// The size of the regular file at `path` (a result of SafeRoot::resolve), or why it is none.
std::expected<std::uint64_t, error::Error> regular_file(const std::filesystem::path& root,
                                                        const std::filesystem::path& path, std::string_view relative);

// The whole file when it holds at most `limit` bytes, judged before reading and again while reading;
// a longer file fails with `too_large`.
std::expected<std::string, error::Error> read_limited(const std::filesystem::path& root,
                                                      const std::filesystem::path& path, std::uint64_t limit,
                                                      std::string_view too_large);

}  // namespace pi::documents
