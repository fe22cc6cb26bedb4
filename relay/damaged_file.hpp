#pragma once
// A support file that could not be read whole is copied aside before its owner writes it again with
// what could be read, so that the entries that were dropped can still be recovered by hand.
#include <expected>
#include <filesystem>
#include <string>

namespace relay {

// Copies `file` to "<file>.damaged" (owner-only), or to "<file>.damaged.2" and on when earlier copies
// with other contents are there; a copy with the same bytes is reused, so a file that stays damaged
// across restarts is kept once. Gives the copy's path.
std::expected<std::filesystem::path, std::string> keep_damaged_copy(const std::filesystem::path& file);

}  // namespace relay
