/*
 * Cuts a path at every "/" into views of the caller's text, which must outlive the result:
 * "/a//./b/" gives absolute, "a" and "b".
 */
#include "pi/documents/components.hpp"

namespace pi::documents {

Components split_components(std::string_view text) {
  Components parts;
  parts.absolute = text.starts_with('/');
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view name = text.substr(0, slash);
    if (!name.empty() && name != ".") parts.names.push_back(name);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace pi::documents
