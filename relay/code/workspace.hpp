#pragma once
// The folders a principal may start sessions in: roots are kept canonical, and a launch folder must
// resolve to a directory inside one of them, whole path components only.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "relay/code/bodies.hpp"
#include "relay/error.hpp"

namespace relay::code {

// The launch folder's canonical form, when it is a directory inside one of the principal's roots.
std::expected<std::string, ApiError> canonical(const Principal& principal, std::string_view folder);
// The roots' canonical forms in the same order; fails at the first that cannot be resolved.
std::expected<std::vector<std::string>, ApiError> canonical_roots(const std::vector<std::string>& roots);
std::expected<std::string, ApiError> next_canonical_root(std::string_view root);

// Both name the same path, component by component: repeated and trailing separators make no difference.
bool same_path(std::string_view a, std::string_view b);
// `root` is a leading run of whole components of `folder` (the folder itself included).
bool inside_root(std::string_view folder, std::string_view root);

}  // namespace relay::code
