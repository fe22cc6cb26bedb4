#pragma once
// The components of a path text by the usual rules: repeated "/" collapse, a trailing "/" adds nothing
// and "." components are dropped; ".." stays for the caller to judge.
#include <string_view>
#include <vector>

namespace pi::documents {

struct Components {
  bool absolute = false;
  std::vector<std::string_view> names;
};

Components split_components(std::string_view text);

}  // namespace pi::documents
