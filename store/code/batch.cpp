/*
 * Runs `work` once, inside a single transaction when the lock, the database and BEGIN all succeed,
 * and plainly without one otherwise.
 */
#include <optional>
#include <thread>

#include "store/code/locked.hpp"

namespace store::code {

namespace {

// The thread is the batch's for as long as the object lives, also when `work` throws.
class Batching {
 public:
  explicit Batching(std::atomic<std::thread::id>& owner) : owner_(owner) { owner_.store(std::this_thread::get_id()); }
  ~Batching() { owner_.store(std::thread::id{}); }
  Batching(const Batching&) = delete;
  Batching& operator=(const Batching&) = delete;

 private:
  std::atomic<std::thread::id>& owner_;
};

}  // namespace

Result<void> CodeStore::batch(const std::function<void()>& work) const {
  std::optional<Result<void>> committed;
  {
    auto held = state_->lock.lock();
    auto* database = held ? std::get_if<sqlite::Database>(&state_->database) : nullptr;
    if (database != nullptr && database->execute("BEGIN DEFERRED")) {
      {
        const Batching batching(state_->batching);
        work();
      }
      committed = database->execute("COMMIT");
      // SQLite can leave the transaction open after a failed COMMIT, for instance when busy; the
      // next BEGIN would then fail.
      if (!*committed && database->in_transaction()) (void)database->execute("ROLLBACK");
    }
  }
  // Set only once BEGIN has succeeded and `work` has run, so a failed COMMIT is reported and
  // `work` is not run twice.
  if (committed) return *committed;
  work();
  return {};
}

}  // namespace store::code
