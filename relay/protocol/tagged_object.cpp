/*
 * Splits a tagged object in one pass over the input: the tag becomes an index into the caller's
 * kind names, and the other members are buffered as JSON values. The index later selects the
 * variant alternative that reads those members, so the kind names must stand in the order of the
 * alternatives.
 */
#include "relay/protocol/tagged_object.hpp"

#include <algorithm>
#include <optional>

namespace relay {
namespace {

constexpr std::string_view kTag = "type";

core::read::Result<std::size_t> read_tag(core::read::Input& input, const std::vector<std::string_view>& kinds) {
  if (TRY(input.peek()) != core::read::Kind::string) return std::unexpected(input.invalid_type("variant identifier"));
  const std::string name = TRY(input.read_string());
  const auto found = std::find(kinds.begin(), kinds.end(), name);
  if (found == kinds.end()) {
    return std::unexpected(input.error("unknown variant `" + name + "`, expected " + core::read::name_list(kinds)));
  }
  // The position is the result: with the names move, down, up, scroll, the tag "scroll" gives 3.
  return static_cast<std::size_t>(found - kinds.begin());
}

}  // namespace

core::read::Result<TaggedObject> read_tagged_object(core::read::Input& input, std::string_view enum_name,
                                                    const std::vector<std::string_view>& kinds) {
  if (TRY(input.peek()) != core::read::Kind::object) {
    return std::unexpected(input.invalid_type("internally tagged enum " + std::string(enum_name)));
  }
  TRY(input.begin_object());
  TaggedObject tagged;
  // Stays empty until the tag is met, which tells a missing tag from kind 0 and exposes a second
  // one.
  std::optional<std::size_t> kind;
  while (auto key = TRY(input.next_key())) {
    if (*key != kTag) {
      tagged.members.emplace_back(std::move(*key), TRY(input.read_any()));
      continue;
    }
    if (kind) return std::unexpected(input.error("duplicate field `type`"));
    kind = TRY(read_tag(input, kinds));
  }
  if (!kind) return std::unexpected(input.error("missing field `type`"));
  tagged.kind = *kind;
  return tagged;
}

}  // namespace relay
