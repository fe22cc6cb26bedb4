/*
 * Adds up the lengths first, so that one reserve covers all the appends.
 */
#include "base/text/concat.hpp"

namespace base::text {

std::string concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const auto piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const auto piece : pieces) out.append(piece);
  return out;
}

}  // namespace base::text
