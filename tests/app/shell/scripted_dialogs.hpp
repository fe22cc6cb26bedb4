#pragma once
// Dialogs that the test answers: each message dialog is written down and answered at once with the
// confirming button or not, as the test chose.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "mac/gui/dialogs.hpp"

namespace shell_test {

class ScriptedDialogs : public mac::gui::Dialogs {
 public:
  void message(mac::gui::MessageDialog dialog, std::function<void(bool confirmed)> answered) override;
  void pick_folder(std::optional<std::filesystem::path>,
                   std::function<void(std::optional<std::filesystem::path>)> chosen) override;
  void pick_files(std::function<void(std::vector<std::filesystem::path>)> chosen) override;

  // Waits (ten seconds at most) until `count` message dialogs were shown; those shown.
  std::vector<mac::gui::MessageDialog> wait_for_messages(std::size_t count);

 private:
  std::mutex lock_;
  std::condition_variable shown_;
  std::vector<mac::gui::MessageDialog> messages_;
};

}  // namespace shell_test
