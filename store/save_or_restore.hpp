#pragma once
// A store's change in memory holds only once it is saved. When the save fails, the state is put back,
// so memory always equals what was last saved: a caller told that its change failed never finds it
// written later by the next save that works.
#include <expected>
#include <utility>

#include "store/error.hpp"

namespace store {

template <class State, class Save>
std::expected<void, StoreError> save_or_restore(State& state, State previous, Save&& save) {
  auto saved = std::forward<Save>(save)();
  if (!saved) state = std::move(previous);
  return saved;
}

}  // namespace store
