#pragma once
// The common preamble of every store operation, for the sources that define them.
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "base/sync/poisonable_mutex.hpp"
#include "store/code/sqlite/database.hpp"
#include "store/code/store.hpp"

namespace store::code {

struct CodeStore::State {
  using Database = std::variant<sqlite::Database, std::string>;  // the connection, or why the open failed
  explicit State(Database opened) : database(std::move(opened)) {}

  base::sync::PoisonableMutex lock{"code store"};
  Database database;
  std::atomic<std::thread::id> batching{};  // the thread that holds the lock for a batch, if one does
};

template <class Work>
auto CodeStore::locked(Work&& work) const {
  using Answer = decltype(std::forward<Work>(work)(std::declval<sqlite::Database&>()));
  // The batch's own thread holds the lock already, and the database is open.
  if (state_->batching.load() == std::this_thread::get_id()) {
    return std::forward<Work>(work)(std::get<sqlite::Database>(state_->database));
  }
  auto held = state_->lock.lock();
  if (!held) return Answer(std::unexpected(held.error().message()));
  if (const auto* open_error = std::get_if<std::string>(&state_->database)) return Answer(std::unexpected(*open_error));
  return std::forward<Work>(work)(std::get<sqlite::Database>(state_->database));
}

}  // namespace store::code
