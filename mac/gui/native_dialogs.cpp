/*
 * Shows message boxes and file choosers without blocking: a request is handed to the main thread,
 * the dialog is shown, and the answer comes later through GTK's response signal. The caller's
 * callback crosses that gap as a heap-allocated std::function passed as the signal's data, which
 * the response handler takes back and deletes. NativeDialogs itself keeps no state, so several
 * dialogs can be open at once, each with its own callback.
 */
#include <gtk/gtk.h>

#include "mac/gui/dialogs.hpp"
#include "mac/gui/main_context.hpp"

namespace mac::gui {
namespace {

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning: return GTK_MESSAGE_WARNING;
    case MessageKind::error: return GTK_MESSAGE_ERROR;
    case MessageKind::info: break;
  }
  return GTK_MESSAGE_INFO;
}

using MessageAnswer = std::function<void(bool)>;
using FilesAnswer = std::function<void(std::vector<std::filesystem::path>)>;

// The callback is moved out and its heap copy freed before the dialog is destroyed, and it runs
// last, when the dialog is gone, so it may open another one. It gets true for the confirm button
// alone: Cancel, closing the box, and the OK of a plain message give false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto answer = std::move(*static_cast<MessageAnswer*>(data));
  delete static_cast<MessageAnswer*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (answer) answer(response == GTK_RESPONSE_ACCEPT);
}

std::vector<std::filesystem::path> chosen_files(GtkFileChooser* chooser) {
  std::vector<std::filesystem::path> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
  }
  // GTK hands over both the list and its strings; the paths above are copies, so everything can be
  // freed here.
  g_slist_free_full(files, g_free);
  return paths;
}

void on_chooser_response(GtkNativeDialog* chooser, gint response, gpointer data) {
  auto answer = std::move(*static_cast<FilesAnswer*>(data));
  delete static_cast<FilesAnswer*>(data);
  // The selection is read before the unref below, which drops the reference that kept the chooser
  // alive. A response other than accept becomes an empty list, so cancelling still reaches the
  // callback.
  auto paths = response == GTK_RESPONSE_ACCEPT ? chosen_files(GTK_FILE_CHOOSER(chooser))
                                               : std::vector<std::filesystem::path>{};
  g_object_unref(chooser);
  if (answer) answer(std::move(paths));
}

// The chooser answers through its signal, once; it holds the only reference until then.
void show_chooser(GtkFileChooserNative* chooser, FilesAnswer answer) {
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), new FilesAnswer(std::move(answer)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

class NativeDialogs : public Dialogs {
 public:
  void message(MessageDialog dialog, std::function<void(bool confirmed)> answered) override {
    run_on_main_thread([dialog = std::move(dialog), answered = std::move(answered)]() mutable {
      // Both labels are needed for a question; with one or none the box has a single OK button.
      const bool question = dialog.confirm_label && dialog.cancel_label;
      // The text goes in through "%s" because this parameter is a printf format: a message such as
      // "50% done" would otherwise be read as a conversion.
      GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(dialog.kind),
                                                 question ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s",
                                                 dialog.message.c_str());
      gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
      if (question) {
        gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(widget), dialog.confirm_label->c_str(), GTK_RESPONSE_ACCEPT);
        // Makes the confirm button the one that Enter activates.
        gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
      }
      g_signal_connect(widget, "response", G_CALLBACK(on_message_response), new MessageAnswer(std::move(answered)));
      gtk_widget_show_all(widget);
    });
  }

  void pick_folder(std::optional<std::filesystem::path> start,
                   std::function<void(std::optional<std::filesystem::path>)> chosen) override {
    run_on_main_thread([start = std::move(start), chosen = std::move(chosen)]() mutable {
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                                  nullptr, nullptr);
      if (start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
      // Adapts the list answer that both pickers share: no paths become nullopt, otherwise the
      // first path is the chosen folder.
      show_chooser(chooser, [chosen = std::move(chosen)](std::vector<std::filesystem::path> paths) {
        if (chosen) chosen(paths.empty() ? std::nullopt : std::optional(std::move(paths.front())));
      });
    });
  }

  void pick_files(std::function<void(std::vector<std::filesystem::path>)> chosen) override {
    run_on_main_thread([chosen = std::move(chosen)]() mutable {
      GtkFileChooserNative* chooser =
          gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
      show_chooser(chooser, std::move(chosen));
    });
  }
};

}  // namespace

std::shared_ptr<Dialogs> native_dialogs() { return std::make_shared<NativeDialogs>(); }

}  // namespace mac::gui
