#pragma once
// The coding control store reports every failure as a plain text, which its callers turn into their
// own answers.
#include <expected>
#include <string>

namespace store::code {

template <class T>
using Result = std::expected<T, std::string>;

}  // namespace store::code
