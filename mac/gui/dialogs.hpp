#pragma once
// Native dialogs, shown without waiting: each answer arrives later on the main thread. Callable from any
// thread. Tests put a scripted implementation in the application's place.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mac::gui {

enum class MessageKind { info, warning, error };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  // Both set: a question with a confirming and a cancelling button; otherwise one OK button.
  std::optional<std::string> confirm_label{};
  std::optional<std::string> cancel_label{};
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `answered` gets true only when the confirming button was chosen: false for OK, cancelling or closing.
  virtual void message(MessageDialog dialog, std::function<void(bool confirmed)> answered) = 0;
  // Starts in `start` when given; nothing when the user cancels.
  virtual void pick_folder(std::optional<std::filesystem::path> start,
                           std::function<void(std::optional<std::filesystem::path>)> chosen) = 0;
  // Several files; none when the user cancels.
  virtual void pick_files(std::function<void(std::vector<std::filesystem::path>)> chosen) = 0;
};

// GtkMessageDialog and GtkFileChooserNative, attached to no window.
std::shared_ptr<Dialogs> native_dialogs();

}  // namespace mac::gui
