#pragma once
// Text cut into pieces at the characters a rule picks, the empty pieces dropped and the rest joined
// by single spaces: how HTML becomes words and how a header value loses its line breaks.
#include <string>
#include <string_view>

#include "base/text/utf8.hpp"

namespace relay::gmail::tools {

template <class SplitAt>
std::string joined_pieces(std::string_view text, SplitAt split_at) {
  std::string joined;
  std::string piece;
  const auto end_piece = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined.push_back(' ');
    joined += piece;
    piece.clear();
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const auto start = pos;
    if (split_at(base::text::decode_next(text, pos))) end_piece();
    else piece.append(text, start, pos - start);
  }
  end_piece();
  return joined;
}

}  // namespace relay::gmail::tools
