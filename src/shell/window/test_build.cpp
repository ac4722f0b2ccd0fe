/*
 * Lets an outside test drive the launcher in the test build. It runs script files in the page and
 * prints their results, and it plays a real folder dialog with synthetic key presses and entry
 * text. Each report is one JSON line on standard output, optionally copied to a file. Everything
 * runs from GLib main-loop callbacks: the standard-input watch, the 100 ms timer of the dialog
 * player and the completion of each async script. Without QW_SHELL_TEST_BUILD the four entry
 * points are empty stubs.
 */
#include "shell/window/test_build.hpp"

#ifdef QW_SHELL_TEST_BUILD
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/environment.hpp"
#endif

namespace qw::shell::window::test_build {

#ifdef QW_SHELL_TEST_BUILD

namespace {

// A failed call reports scriptError with the error text as a JSON string. A success reports the
// value serialized as JSON, or null when jsc_value_to_json gives no text.
void on_script_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    report("scriptError", nlohmann::json(error ? error->message : "unknown").dump());
    if (error) g_error_free(error);
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  report("script", json ? json : "null");
  g_free(json);
  g_object_unref(value);
}

void run_script_file(WebKitWebView* view, const std::string& path) {
  // A file that cannot be opened gives an empty body, which is still run.
  std::ifstream file(path);
  std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The script is an async function body; its awaited result is printed.
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr,
                                                 nullptr, nullptr, on_script_done, nullptr);
}

// Reads one line per call. The terminator position cuts the newline from the path, and an empty
// line runs nothing.
gboolean on_script_line(GIOChannel* channel, GIOCondition, gpointer data) {
  gchar* line = nullptr;
  gsize terminator = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr);
  if (status == G_IO_STATUS_NORMAL && line) {
    std::string path(line, terminator);
    if (!path.empty()) run_script_file(WEBKIT_WEB_VIEW(data), path);
  }
  g_free(line);
  // End of input or an error returns FALSE, which removes the watch; its destroy notify then drops
  // the view reference.
  return status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN;
}

void read_scripts_from_standard_input(WebKitWebView* view) {
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  // A null encoding reads raw bytes, so paths are taken as given without UTF-8 conversion.
  g_io_channel_set_encoding(input, nullptr, nullptr);
  // The view outlives the loop in this build; the watch holds a reference all the same.
  g_io_add_watch_full(input, G_PRIORITY_DEFAULT, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                      on_script_line, g_object_ref(view), g_object_unref);
  // The watch holds its own reference to the channel, so dropping this one leaves the channel
  // alive until the watch ends.
  g_io_channel_unref(input);
}

// The dialog behind a GtkFileChooserNative, once it is on screen.
GtkWidget* shown_folder_chooser() {
  // The list is freed with g_list_free alone, since its widgets are not individually referenced.
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item && !found; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    // The first mapped file chooser dialog in the list wins.
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

// A key press and release as the display would deliver them to the dialog.
void press_key(GtkWidget* dialog, guint keyval) {
  GdkDisplay* display = gtk_widget_get_display(dialog);
  GdkKeymapKey* keys = nullptr;
  gint key_count = 0;
  // The first keymap entry supplies the hardware keycode and group; with no entry both are 0.
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &key_count);
  // Zero-filled and eight bytes long, it holds any UTF-8 character plus a terminator. A keyval
  // with no Unicode character leaves the string empty.
  char text[8] = {};
  g_unichar_to_utf8(gdk_keyval_to_unicode(keyval), text);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The event takes a window reference and a copied string; gdk_event_free releases both.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.string = g_strdup(text);
    event->key.length = static_cast<gint>(std::strlen(text));
    event->key.hardware_keycode = key_count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    event->key.group = key_count > 0 ? static_cast<guint8>(keys[0].group) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // Dispatched at once, press before release.
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

// The player's state: the path to type, the step from 0 to 2, the ticks spent waiting for the
// location entry, and the fields it reports.
struct FolderDialogPlayer {
  std::string path;
  int step = 0;
  int waited = 0;
  nlohmann::json seen = nlohmann::json::object();
};

void press_button(GtkWidget* dialog, FolderDialogPlayer& player) {
  GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  const bool sensitive = accept && gtk_widget_is_sensitive(accept);
  // The report goes out before the click or cancel, so it is printed even if the dialog closes at
  // once.
  player.seen["acceptSensitive"] = sensitive;
  report("folderDialog", player.seen.dump());
  if (sensitive) {
    gtk_button_clicked(GTK_BUTTON(accept));
  } else {
    // A missing or insensitive accept button cancels the dialog instead.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  }
}

// One step a tick, so the dialog handles each before the next.
gboolean play_folder_dialog(gpointer data) {
  // Before step 0 the player polls until a dialog appears. Once it has begun, a vanished dialog
  // ends the player.
  auto& player = *static_cast<FolderDialogPlayer*>(data);
  GtkWidget* dialog = shown_folder_chooser();
  if (!dialog) return player.step == 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  if (player.step == 0) {
    char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    player.seen["openedIn"] = folder ? nlohmann::json(folder) : nlohmann::json(nullptr);
    g_free(folder);
    // Step 0 records the starting folder, then sends the slash that opens the location bar.
    press_key(dialog, GDK_KEY_slash);
    player.step = 1;
    return G_SOURCE_CONTINUE;
  }
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  if (!focus || !GTK_IS_ENTRY(focus)) {
    // The location bar takes a moment to appear; without it, the player gives up.
    if (++player.waited < 40) return G_SOURCE_CONTINUE;
    player.seen["locationBar"] = false;
    press_button(dialog, player);
    return G_SOURCE_REMOVE;
  }
  if (player.step == 1) {
    // Position -1 puts the cursor at the end of the text just set.
    gtk_entry_set_text(GTK_ENTRY(focus), player.path.c_str());
    gtk_editable_set_position(GTK_EDITABLE(focus), -1);
    player.step = 2;
    return G_SOURCE_CONTINUE;
  }
  // Step 2: the path is in the entry, so the button is pressed.
  press_button(dialog, player);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::string> folder_answer() { return platform::environment_variable("QW_TEST_FOLDER_ANSWER"); }

void drive_folder_dialog() {
  std::optional<std::string> path = platform::environment_variable("QW_TEST_FOLDER_TYPED");
  if (!path) return;
  // Fires every 100 ms. The destroy notify deletes the player once a tick returns G_SOURCE_REMOVE.
  g_timeout_add_full(G_PRIORITY_DEFAULT, 100, play_folder_dialog, new FolderDialogPlayer{.path = *path},
                     [](gpointer data) { delete static_cast<FolderDialogPlayer*>(data); });
}

void after_page_load(WebKitWebView* view) {
  // Function-level flag: only the first finished load in the process runs the script and sets up
  // the standard-input watch.
  static bool ran = false;
  if (ran) return;
  ran = true;
  if (std::optional<std::string> path = platform::environment_variable("QW_TEST_PAGE_SCRIPT")) {
    run_script_file(view, *path);
  }
  if (platform::environment_variable("QW_TEST_SCRIPTS_FROM_STDIN")) read_scripts_from_standard_input(view);
}

void report(std::string_view key, std::string_view json_value) {
  // The key is JSON-escaped but the value is inserted raw, so it must already be JSON:
  // report("script", "42") prints {"script":42}.
  std::string line = "{" + nlohmann::json(std::string(key)).dump() + ":" + std::string(json_value) + "}\n";
  std::fputs(line.c_str(), stdout);
  // Flushed so a test reading a pipe sees each line as it is written.
  std::fflush(stdout);
  if (std::optional<std::string> copy = platform::environment_variable("QW_TEST_REPORT_FILE")) {
    // The file is reopened in append mode for each line; a failure to open it is ignored.
    std::ofstream(*copy, std::ios::app) << line;
  }
}

#else

// Stubs that read no environment and do nothing.
std::optional<std::string> folder_answer() { return std::nullopt; }
void drive_folder_dialog() {}
void after_page_load(WebKitWebView*) {}
void report(std::string_view, std::string_view) {}

#endif

}  // namespace qw::shell::window::test_build
