#pragma once
// Compares two secrets in time that depends only on their length, so an answer's timing says nothing
// about how much of a guessed key was right.
#include <string_view>

namespace base::crypto {

// Equal lengths and equal bytes; two empty texts are the same.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace base::crypto
