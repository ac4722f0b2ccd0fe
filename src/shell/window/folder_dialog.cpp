/*
 * Opens a GTK native folder chooser for the page and answers its Responder when the dialog
 * finishes. The responder is moved to the heap and attached to the dialog object under
 * kResponderKey, and GLib frees it with the object. on_folder_response reads it back, answers and
 * drops the dialog's reference. In test builds a fixed answer may replace the dialog entirely.
 */
#include "shell/window/folder_dialog.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/known_folders.hpp"
#include "shell/window/test_build.hpp"

namespace qw::shell::window {

namespace {

constexpr const char* kResponderKey = "qw-responder";

std::string dialog_title(const nlohmann::json& arguments) {
  auto title = arguments.find("title");
  return title != arguments.end() && title->is_string() ? title->get<std::string>() : "";
}

std::string chosen_folder_json(GtkFileChooser* chooser) {
  char* path = gtk_file_chooser_get_filename(chooser);
  if (!path) return "null";
  // Dumped with replace, so a file name that is not valid UTF-8 gets replacement characters
  // instead of throwing.
  std::string json = nlohmann::json(std::string(path)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  g_free(path);
  return json;
}

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer) {
  auto* responder = static_cast<Responder*>(g_object_get_data(G_OBJECT(dialog), kResponderKey));
  // Any response other than accept, including closing the dialog, answers null.
  responder->answer(response == GTK_RESPONSE_ACCEPT ? chosen_folder_json(GTK_FILE_CHOOSER(dialog))
                                                    : std::string("null"));
  // Drops the last reference, and the responder with it.
  g_object_unref(dialog);
}

}  // namespace

void open_folder_dialog(GtkWindow* parent, const nlohmann::json& arguments, Responder responder) {
  if (std::optional<std::string> fixed = test_build::folder_answer()) {
    // An empty fixed answer stands for a cancel.
    responder.answer(fixed->empty() ? std::string("null") : nlohmann::json(*fixed).dump());
    return;
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      dialog_title(arguments).c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Выбрать", "Отмена");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // Without a folder GTK opens in "Recent", where nothing can be chosen until
  // the player goes to a real folder.
  if (std::optional<std::filesystem::path> home = platform::home_folder()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), home->c_str());
  }
  // The destroy notify deletes the responder when the dialog is finalized; if that happens before
  // an answer, its destructor reports a failure.
  g_object_set_data_full(G_OBJECT(chooser), kResponderKey, new Responder(std::move(responder)),
                         [](gpointer data) { delete static_cast<Responder*>(data); });
  g_signal_connect(chooser, "response", G_CALLBACK(on_folder_response), nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  test_build::drive_folder_dialog();
}

}  // namespace qw::shell::window
