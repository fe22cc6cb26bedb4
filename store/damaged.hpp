#pragma once
// A support file whose content cannot be read is moved aside before a store writes the file afresh, so
// that what it held can still be recovered by hand.
#include <chrono>
#include <expected>
#include <filesystem>

#include "store/error.hpp"

namespace store::damaged {

// Renames `file` to "<file>.damaged-<UTC time>" (with "-2", "-3", ... when that name is taken; nothing
// is ever replaced), owner-only (0600), and answers the new path.
std::expected<std::filesystem::path, StoreError> set_aside(const std::filesystem::path& file,
                                                           std::chrono::system_clock::time_point now);

}  // namespace store::damaged
