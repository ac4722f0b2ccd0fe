#include "shell/window/test_build.hpp"

#ifdef QW_SHELL_TEST_BUILD
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/environment.hpp"
#endif

namespace qw::shell::window::test_build {

#ifdef QW_SHELL_TEST_BUILD

namespace {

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
  std::ifstream file(path);
  std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The script is an async function body; its awaited result is printed.
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr,
                                                 nullptr, nullptr, on_script_done, nullptr);
}

gboolean on_script_line(GIOChannel* channel, GIOCondition, gpointer data) {
  gchar* line = nullptr;
  gsize terminator = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr);
  if (status == G_IO_STATUS_NORMAL && line) {
    std::string path(line, terminator);
    if (!path.empty()) run_script_file(WEBKIT_WEB_VIEW(data), path);
  }
  g_free(line);
  return status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN;
}

void read_scripts_from_standard_input(WebKitWebView* view) {
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_channel_set_encoding(input, nullptr, nullptr);
  // The view outlives the loop in this build; the watch holds a reference all the same.
  g_io_add_watch_full(input, G_PRIORITY_DEFAULT, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                      on_script_line, g_object_ref(view), g_object_unref);
  g_io_channel_unref(input);
}

}  // namespace

std::optional<std::string> folder_answer() { return platform::environment_variable("QW_TEST_FOLDER_ANSWER"); }

void after_page_load(WebKitWebView* view) {
  static bool ran = false;
  if (ran) return;
  ran = true;
  if (std::optional<std::string> path = platform::environment_variable("QW_TEST_PAGE_SCRIPT")) {
    run_script_file(view, *path);
  }
  if (platform::environment_variable("QW_TEST_SCRIPTS_FROM_STDIN")) read_scripts_from_standard_input(view);
}

void report(std::string_view key, std::string_view json_value) {
  std::string line = "{" + nlohmann::json(std::string(key)).dump() + ":" + std::string(json_value) + "}\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  if (std::optional<std::string> copy = platform::environment_variable("QW_TEST_REPORT_FILE")) {
    std::ofstream(*copy, std::ios::app) << line;
  }
}

#else

std::optional<std::string> folder_answer() { return std::nullopt; }
void after_page_load(WebKitWebView*) {}
void report(std::string_view, std::string_view) {}

#endif

}  // namespace qw::shell::window::test_build
