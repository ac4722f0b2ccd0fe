/* The floor the launcher's start-up is measured against: a GTK window of the
 * launcher's size holding one web view with WebKit's default settings and a
 * one-line page. Two animation frames after the page starts it prints the
 * same report line as the window test build's page script, so
 * bench/shell_start.py times both programs alike. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><script>requestAnimationFrame(() => requestAnimationFrame(() => "
    "window.webkit.messageHandlers.painted.postMessage('painted')));</script>";

static void on_painted(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  (void)manager;
  (void)result;
  (void)data;
  fputs("{\"script\":\"painted\"}\n", stdout);
  fflush(stdout);
}

static void on_destroy(GtkWidget* window, gpointer data) {
  (void)window;
  (void)data;
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1220, 820);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);

  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
