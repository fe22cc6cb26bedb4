#pragma once
// Dialogs that the test answers: each message dialog is written down and answered at once with the
// confirming button or not, as the test chose (not, unless scripted); the pickers answer what the test
// scripted (a cancel, unless scripted) and write down where the folder picker was to start.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "mac/gui/dialogs.hpp"

namespace test_support::mac::gui {

class ScriptedDialogs : public ::mac::gui::Dialogs {
 public:
  void message(::mac::gui::MessageDialog dialog, std::function<void(bool confirmed)> answered) override;
  void pick_folder(std::optional<std::filesystem::path>,
                   std::function<void(std::optional<std::filesystem::path>)> chosen) override;
  void pick_files(std::function<void(std::vector<std::filesystem::path>)> chosen) override;

  // Waits (ten seconds at most) until `count` message dialogs were shown; those shown.
  std::vector<::mac::gui::MessageDialog> wait_for_messages(std::size_t count);
  std::vector<::mac::gui::MessageDialog> messages();

  // The answers of the next message dialogs, in order: true chooses the confirming button.
  void confirm_next(bool confirmed);
  void answer_folder(std::optional<std::filesystem::path> folder);
  void answer_files(std::vector<std::filesystem::path> files);
  // Where each folder picker was to start.
  std::vector<std::optional<std::filesystem::path>> folder_starts();

 private:
  std::mutex lock_;
  std::condition_variable shown_;
  std::vector<::mac::gui::MessageDialog> messages_;
  std::deque<bool> confirmations_;
  std::optional<std::filesystem::path> folder_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::optional<std::filesystem::path>> folder_starts_;
};

}  // namespace test_support::mac::gui
