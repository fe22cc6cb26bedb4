#pragma once
// The names under which connectors are added as MCP servers, made from the names users type.
#include <string>
#include <string_view>
#include <vector>

namespace core::connectors {

// Lowercase ASCII letters and digits with single "_" between runs, at most 40 characters; empty
// when the name has no ASCII letter or digit.
std::string slug(std::string_view name);

// prefix_slug (or the prefix alone, or the slug when it already starts with the prefix), with
// "_2", "_3", ... added until it clashes with none of `existing`. Names clash when they are equal
// after "-" becomes "_", ASCII letters compared without regard to case.
std::string server_name(std::string_view prefix, std::string_view name, const std::vector<std::string>& existing);

}  // namespace core::connectors
