// Hooks of the window test build (CMake option QW_SHELL_TEST_BUILD, off by
// default). In that build the launcher runs the script file named by
// QW_TEST_PAGE_SCRIPT in the page once it has loaded and prints its JSON
// result, answers the folder dialog with QW_TEST_FOLDER_ANSWER or, with
// QW_TEST_FOLDER_TYPED, types that path into the real dialog, and prints a
// JSON line for each shell event a test waits for. With QW_TEST_SCRIPTS_FROM_STDIN
// set, each line on standard input names one more script file, run when the
// line arrives, so a test can drive the page step by step. With
// QW_TEST_REPORT_FILE set, every line is also appended to that file (a program
// started by the self-update writes its standard output nowhere). In every
// other build these do nothing and read no environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace qw::shell::window::test_build {

inline constexpr bool kEnabled =
#ifdef QW_SHELL_TEST_BUILD
    true;
#else
    false;
#endif

// The fixed folder answer; nullopt to show the real dialog.
std::optional<std::string> folder_answer();
// At a real folder dialog just shown: with QW_TEST_FOLDER_TYPED set, acts the
// player. It notes the folder the dialog opened in, types "/" to open the
// location bar, puts the path there (as a paste would) and presses "Выбрать",
// or "Отмена" when "Выбрать" cannot be pressed, then reports
// {"folderDialog": {"openedIn", "acceptSensitive"}}.
void drive_folder_dialog();
// Runs the page script once, after the first finished load.
void after_page_load(WebKitWebView* view);
// One line {"<key>": <json value>} on standard output.
void report(std::string_view key, std::string_view json_value);

}  // namespace qw::shell::window::test_build
