#pragma once
// Text joined from pieces, sized once. g++ 12 at -O3 reports a false overlap (-Wrestrict) inside the
// standard library for `"literal" + std::string` (the literal is inserted in front of the right-hand
// string); appending the pieces in order never takes that path.
#include <initializer_list>
#include <string>
#include <string_view>

namespace base::text {

std::string concat(std::initializer_list<std::string_view> pieces);

}  // namespace base::text
