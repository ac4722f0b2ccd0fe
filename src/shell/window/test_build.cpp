#include "shell/window/test_build.hpp"

#ifdef QW_SHELL_TEST_BUILD
#include <webkit2/webkit2.h>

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

}  // namespace

std::optional<std::string> folder_answer() { return platform::environment_variable("QW_TEST_FOLDER_ANSWER"); }

void after_page_load(WebKitWebView* view) {
  static bool ran = false;
  std::optional<std::string> path = platform::environment_variable("QW_TEST_PAGE_SCRIPT");
  if (ran || !path) return;
  ran = true;
  std::ifstream file(*path);
  std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The script is an async function body; its awaited result is printed.
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr,
                                                 nullptr, nullptr, on_script_done, nullptr);
}

void report(std::string_view key, std::string_view json_value) {
  std::string line = "{" + nlohmann::json(std::string(key)).dump() + ":" + std::string(json_value) + "}\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

#else

std::optional<std::string> folder_answer() { return std::nullopt; }
void after_page_load(WebKitWebView*) {}
void report(std::string_view, std::string_view) {}

#endif

}  // namespace qw::shell::window::test_build
