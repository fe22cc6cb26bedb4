#pragma once
// A principal of the coding control API: an outside coding client, the actions it may use, the folders
// under which it may work, and whether it may see sessions other than its own.
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/read.hpp"

namespace store::code {

struct Principal {
  std::string id;
  std::string label;
  std::vector<std::string> actions;
  std::vector<std::string> allowed_roots;
  bool all_sessions = false;

  bool operator==(const Principal&) const = default;
};

// Compact, all five members in declaration order.
std::string to_text(const Principal& principal);

}  // namespace store::code

template <>
struct core::read::RecordTraits<store::code::Principal> {
  using Principal = store::code::Principal;
  static constexpr std::string_view name = "Principal";
  static constexpr auto members =
      std::tuple{required("id", &Principal::id), defaulted("label", &Principal::label),
                 required("actions", &Principal::actions), required("allowed_roots", &Principal::allowed_roots),
                 defaulted("all_sessions", &Principal::all_sessions)};
};
