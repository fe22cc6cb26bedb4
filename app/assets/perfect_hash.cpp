/*
 * Builds the two tables of a perfect hash and looks texts up in them. The hash with a fixed seed
 * picks a bucket, and that bucket's displacement then seeds the same hash to pick a slot. The
 * lookup must repeat the builder's arithmetic exactly, so a change to the hash or to the bucket
 * seed makes tables built earlier useless.
 */
#include "app/assets/perfect_hash.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>

namespace app::assets {
namespace {

constexpr std::size_t kTextsPerBucket = 4;
constexpr std::uint64_t kBucketSeed = 0;

// Rounds up, so 9 texts give (9 + 3) / 4 = 3 buckets; an empty set still gets one.
std::size_t bucket_count(std::size_t texts) { return std::max<std::size_t>(1, (texts + kTextsPerBucket - 1) / kTextsPerBucket); }

}  // namespace

std::uint64_t hash_text(std::string_view text, std::uint64_t seed) {
  std::uint64_t hash = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (const char c : text) {
    // Where char is signed, a byte above 0x7f would otherwise extend its sign into the upper bits
    // and change the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  return hash;
}

std::optional<PerfectHash> build_perfect_hash(std::span<const std::string_view> texts) {
  // Equal texts hash alike under every seed, so the search below would try every displacement in
  // vain.
  if (std::unordered_set<std::string_view>(texts.begin(), texts.end()).size() != texts.size()) return std::nullopt;
  PerfectHash built;
  const std::size_t size = texts.size();
  built.displacements.assign(bucket_count(size), 0);
  built.slots.assign(size, 0);
  if (size == 0) return built;

  std::vector<std::vector<std::uint32_t>> buckets(built.displacements.size());
  for (std::uint32_t index = 0; index < size; ++index) {
    buckets[hash_text(texts[index], kBucketSeed) % buckets.size()].push_back(index);
  }
  // The fullest buckets first, while most slots are still free.
  std::vector<std::size_t> order(buckets.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(order, std::greater{}, [&](std::size_t bucket) { return buckets[bucket].size(); });

  std::vector<bool> taken(size, false);
  std::vector<std::size_t> wanted;
  for (const std::size_t bucket : order) {
    const auto& members = buckets[bucket];
    // The order is by falling size, so the remaining buckets are empty too and keep displacement
    // 0.
    if (members.empty()) break;
    bool placed = false;
    // Zero is the bucket seed and is left out; it also ends the search, when the counter wraps
    // round after the last 32-bit value.
    for (std::uint32_t displacement = 1; displacement != 0 && !placed; ++displacement) {
      wanted.clear();
      bool fits = true;
      for (const std::uint32_t member : members) {
        const std::size_t slot = hash_text(texts[member], displacement) % size;
        if (taken[slot] || std::ranges::find(wanted, slot) != wanted.end()) {
          fits = false;
          break;
        }
        // Slots are only noted here and marked as taken once the whole bucket fits, so a failed
        // trial leaves nothing to undo.
        wanted.push_back(slot);
      }
      if (!fits) continue;
      built.displacements[bucket] = displacement;
      for (std::size_t i = 0; i < members.size(); ++i) {
        taken[wanted[i]] = true;
        built.slots[wanted[i]] = members[i];
      }
      placed = true;
    }
    if (!placed) return std::nullopt;
  }
  return built;
}

std::optional<std::uint32_t> perfect_hash_candidate(std::span<const std::uint32_t> displacements,
                                                     std::span<const std::uint32_t> slots, std::string_view text) {
  if (slots.empty() || displacements.empty()) return std::nullopt;
  const std::uint32_t displacement = displacements[hash_text(text, kBucketSeed) % displacements.size()];
  return slots[hash_text(text, displacement) % slots.size()];
}

}  // namespace app::assets
