/*
 * Keeps one shared cell per chat id in a map under a mutex. Callers that ask for the same chat get
 * the same cell and so share one outcome. Removing or replacing an entry changes only the map: a
 * cell someone still holds lives on with its old content.
 */
#include "pi/manager/items.hpp"

namespace pi::manager {

namespace {
bool holds_open_session(const SessionCell& cell) {
  const auto outcome = cell.get();
  // The order of the tests matters, as each guards the next: cell filled, opening succeeded,
  // session present, client present, connection open.
  return outcome && outcome->has_value() && **outcome && (**outcome)->client && !(**outcome)->client->closed();
}
}  // namespace

std::shared_ptr<SessionCell> SessionItems::cell(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  // Indexing inserts a null pointer for a new id; it is filled under the same lock, so no other
  // caller sees it null.
  auto& cell = cells_[session_id];
  if (!cell) cell = std::make_shared<SessionCell>();
  return cell;
}

void SessionItems::remove(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  cells_.erase(session_id);
}

void SessionItems::clear() {
  std::lock_guard lock(mutex_);
  cells_.clear();
}

void SessionItems::put(const std::string& session_id, std::shared_ptr<AgentSession> session) {
  // A new cell is made instead of filling the old one, whose holders keep the outcome they wait
  // for.
  auto filled = std::make_shared<SessionCell>(SessionOutcome(std::move(session)));
  std::lock_guard lock(mutex_);
  cells_[session_id] = std::move(filled);
}

void SessionItems::forget(const std::string& session_id, const std::shared_ptr<SessionCell>& cell) {
  std::lock_guard lock(mutex_);
  const auto found = cells_.find(session_id);
  // If put replaced cell A by B while A was still being opened, a late forget with A finds B and
  // leaves it.
  if (found != cells_.end() && found->second == cell) cells_.erase(found);
}

bool SessionItems::running(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  const auto found = cells_.find(session_id);
  return found != cells_.end() && holds_open_session(*found->second);
}

std::vector<std::string> SessionItems::running_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, cell] : cells_) {
    if (holds_open_session(*cell)) ids.push_back(id);
  }
  return ids;
}

}  // namespace pi::manager
