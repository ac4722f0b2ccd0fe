// The page's alert and confirm as native message boxes over the launcher
// window, titled with the product name. The page waits for them: each runs
// modally until the player answers.
#pragma once

#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace qw::shell::window {

// Other script dialogs (prompt, leaving the page) stay with the web view.
void show_script_dialogs_natively(WebKitWebView* view, std::string_view title);

}  // namespace qw::shell::window
