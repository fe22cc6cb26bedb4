#pragma once
// The bounded walk of a chat's working directory that change lists and reference resolution share:
// files of a listed kind (never code) and folders, without hidden, dependency and build folders.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pi::documents {

struct Found {
  std::string path;  // relative to the root, components joined by "/"
  std::chrono::system_clock::time_point modified;
  bool folder = false;
};

using FoundList = std::shared_ptr<const std::vector<Found>>;

// The last walk, kept for callers that come soon after.
struct SearchCache {
  std::filesystem::path root;
  std::chrono::steady_clock::time_point taken;
  FoundList found;
};

inline constexpr std::size_t kSearchEntryLimit = 40'000;
inline constexpr int kSearchDepth = 12;
inline constexpr std::chrono::seconds kSearchCacheAge{5};

// Breadth-first from the root (level 0); folders down to level 12 are read and those at level 13 only
// reported. Every folder's entries are taken in byte order of their names, so one tree always gives
// one order. The walk ends, keeping what it found, once 40,000 entries were read.
std::vector<Found> walk(const std::filesystem::path& root);

}  // namespace pi::documents
