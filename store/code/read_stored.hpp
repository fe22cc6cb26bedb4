#pragma once
// A JSON text the store wrote, read back through the strict record reader; a failure is its message,
// with " at line L column C" where the reader knows the place.
#include <string_view>
#include <utility>

#include "core/read.hpp"
#include "store/code/result.hpp"

namespace store::code {

template <class T>
Result<T> read_stored(std::string_view text) {
  auto read = core::read::from_text<T>(text);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

}  // namespace store::code
