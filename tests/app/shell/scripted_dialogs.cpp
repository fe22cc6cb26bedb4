/*
 * Stands in for the desktop's dialogs: each message is recorded under a lock and answered as not
 * confirmed, and both pickers report that nothing was chosen.
 */
#include "tests/app/shell/scripted_dialogs.hpp"

#include <chrono>

namespace shell_test {

void ScriptedDialogs::message(mac::gui::MessageDialog dialog, std::function<void(bool confirmed)> answered) {
  {
    std::lock_guard hold(lock_);
    messages_.push_back(std::move(dialog));
  }
  // The lock is already released here, so the callback may open another dialog without deadlocking
  // on it.
  shown_.notify_all();
  if (answered) answered(false);
}

void ScriptedDialogs::pick_folder(std::optional<std::filesystem::path>,
                                  std::function<void(std::optional<std::filesystem::path>)> chosen) {
  if (chosen) chosen(std::nullopt);
}

void ScriptedDialogs::pick_files(std::function<void(std::vector<std::filesystem::path>)> chosen) {
  if (chosen) chosen({});
}

std::vector<mac::gui::MessageDialog> ScriptedDialogs::wait_for_messages(std::size_t count) {
  std::unique_lock hold(lock_);
  // After a timeout the list is shorter than `count`, so callers check its size.
  shown_.wait_for(hold, std::chrono::seconds(10), [&] { return messages_.size() >= count; });
  return messages_;
}

}  // namespace shell_test
