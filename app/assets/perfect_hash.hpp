#pragma once
// A minimal perfect hash over a fixed set of texts (hash and displace): every text falls into a bucket
// by one hash, and each bucket has a displacement, chosen when the set is built, that sends its texts
// to slots no other text uses. A lookup is two hashes and one comparison, whatever the set's size.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace app::assets {

// 64 bits of FNV-1a from a seed, with a final mix so that nearby seeds give unrelated values.
std::uint64_t hash_text(std::string_view text, std::uint64_t seed);

struct PerfectHash {
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::uint32_t> slots;          // slot -> index of the text in the built set
};

// The slots are as many as the texts. Nothing when a text is there twice (or, in theory, when no
// displacement of 32 bits separates a bucket's texts).
std::optional<PerfectHash> build_perfect_hash(std::span<const std::string_view> texts);

// The index of the only text that may equal `text`; the caller compares. Nothing for an empty set.
std::optional<std::uint32_t> perfect_hash_candidate(std::span<const std::uint32_t> displacements,
                                                     std::span<const std::uint32_t> slots, std::string_view text);

}  // namespace app::assets
