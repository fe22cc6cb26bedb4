#pragma once
// Objects whose member "type" names their kind, with the kind's own members beside it and the tag
// allowed anywhere among them. The tag is read the moment it is met; every other member is set aside,
// in order and with repeats kept, so that the kind's record reader still sees a member given twice.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/read.hpp"

namespace relay {

struct TaggedObject {
  std::size_t kind = 0;  // index into the kind names
  std::vector<std::pair<std::string, nlohmann::json>> members;
};

// `enum_name` names the enumeration in errors ("internally tagged enum NAME").
core::read::Result<TaggedObject> read_tagged_object(core::read::Input& input, std::string_view enum_name,
                                                    const std::vector<std::string_view>& kinds);

// Reads the alternative `index` of Variant (each alternative a declared record) from the members.
template <class Variant, std::size_t I = 0>
core::read::Result<Variant> read_alternative(std::size_t index, core::read::Input& members) {
  if constexpr (I + 1 < std::variant_size_v<Variant>) {
    if (index != I) return read_alternative<Variant, I + 1>(index, members);
  }
  using Alternative = std::variant_alternative_t<I, Variant>;
  return Variant{TRY(core::read::read_value<Alternative>(members))};
}

// The whole text of one frame holding one tagged object; `kinds` lists the names of Variant's
// alternatives in order.
template <class Variant>
core::read::Result<Variant> read_tagged_text(std::string_view text, std::string_view enum_name,
                                             const std::vector<std::string_view>& kinds) {
  auto input = core::read::make_text_input(text);
  auto tagged = TRY(read_tagged_object(*input, enum_name, kinds));
  TRY(input->finish());
  auto members = core::read::make_pairs_input(tagged.members);
  return read_alternative<Variant>(tagged.kind, *members);
}

}  // namespace relay
