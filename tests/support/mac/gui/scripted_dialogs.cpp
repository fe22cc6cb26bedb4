/*
 * Takes the place of the shell's dialogs in a test: each request is recorded or answered at once
 * from what the test set beforehand. One mutex guards both the records and the answers, so
 * requests and test may run on different threads. Confirmations are used up one per message, first
 * in first out, while the folder and file answers stay in force until they are replaced. Callbacks
 * run on the requester's thread, before the request returns.
 */
#include "tests/support/mac/gui/scripted_dialogs.hpp"

#include <chrono>

namespace test_support::mac::gui {

void ScriptedDialogs::message(::mac::gui::MessageDialog dialog, std::function<void(bool confirmed)> answered) {
  bool confirmed = false;
  {
    std::lock_guard hold(lock_);
    messages_.push_back(std::move(dialog));
    if (!confirmations_.empty()) {
      confirmed = confirmations_.front();
      confirmations_.pop_front();
    }
  }
  shown_.notify_all();
  // Called after the lock is released, so the callback may open another dialog here; the mutex is
  // not recursive.
  if (answered) answered(confirmed);
}

void ScriptedDialogs::pick_folder(std::optional<std::filesystem::path> start,
                                  std::function<void(std::optional<std::filesystem::path>)> chosen) {
  std::optional<std::filesystem::path> folder;
  {
    std::lock_guard hold(lock_);
    folder_starts_.push_back(std::move(start));
    folder = folder_;
  }
  if (chosen) chosen(std::move(folder));
}

void ScriptedDialogs::pick_files(std::function<void(std::vector<std::filesystem::path>)> chosen) {
  std::vector<std::filesystem::path> files;
  {
    std::lock_guard hold(lock_);
    files = files_;
  }
  if (chosen) chosen(std::move(files));
}

std::vector<::mac::gui::MessageDialog> ScriptedDialogs::wait_for_messages(std::size_t count) {
  std::unique_lock hold(lock_);
  // A timeout is not reported: the caller may get fewer than count messages and has to check.
  shown_.wait_for(hold, std::chrono::seconds(10), [&] { return messages_.size() >= count; });
  return messages_;
}

std::vector<::mac::gui::MessageDialog> ScriptedDialogs::messages() {
  std::lock_guard hold(lock_);
  return messages_;
}

void ScriptedDialogs::confirm_next(bool confirmed) {
  std::lock_guard hold(lock_);
  confirmations_.push_back(confirmed);
}

void ScriptedDialogs::answer_folder(std::optional<std::filesystem::path> folder) {
  std::lock_guard hold(lock_);
  folder_ = std::move(folder);
}

void ScriptedDialogs::answer_files(std::vector<std::filesystem::path> files) {
  std::lock_guard hold(lock_);
  files_ = std::move(files);
}

std::vector<std::optional<std::filesystem::path>> ScriptedDialogs::folder_starts() {
  std::lock_guard hold(lock_);
  return folder_starts_;
}

}  // namespace test_support::mac::gui
