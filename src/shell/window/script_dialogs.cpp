/*
 * Replaces the page's alert and confirm with GTK message boxes. The "script-dialog" handler builds
 * a modal message dialog over the view's toplevel, titles it with the string stored on the signal,
 * and runs it in a nested loop. For a confirm, it passes the player's choice back to WebKit before
 * returning.
 */
#include "shell/window/script_dialogs.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace qw::shell::window {

namespace {

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // FALSE lets WebKit handle prompt and before-unload dialogs itself.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // The parent is null while the view is not inside a toplevel, and the box then opens without
  // one.
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), static_cast<const std::string*>(data)->c_str());
  // gtk_dialog_run spins a nested main loop until the box is answered or closed, and the page's
  // script stays blocked for that time.
  gint response = gtk_dialog_run(GTK_DIALOG(box));
  // Only OK confirms. Cancel, Escape or closing the box answer false.
  if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  gtk_widget_destroy(box);
  return TRUE;
}

}  // namespace

void show_script_dialogs_natively(WebKitWebView* view, std::string_view title) {
  // The title is copied onto the heap and freed by the closure's destroy notify.
  g_signal_connect_data(
      view, "script-dialog", G_CALLBACK(on_script_dialog), new std::string(title),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, G_CONNECT_DEFAULT);
}

}  // namespace qw::shell::window
