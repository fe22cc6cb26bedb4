#pragma once
// Passing a failure on costs one word: TRY(expr). `expr` is a std::expected; on failure the enclosing
// function returns its error unchanged, otherwise the expression yields the value (or nothing for
// expected<void, E>). Coroutines write the check out: g++ 12 fails on a co_await or co_return inside
// a statement expression.
#include <expected>
#include <utility>

namespace base::detail {
template <class T, class E>
decltype(auto) take_value(std::expected<T, E>&& result) {
  if constexpr (std::is_void_v<T>) {
    return;
  } else {
    return std::move(result).value();
  }
}
}  // namespace base::detail

#define TRY(expr)                                                     \
  ({                                                                  \
    auto try_result_ = (expr);                                        \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    ::base::detail::take_value(std::move(try_result_));               \
  })

