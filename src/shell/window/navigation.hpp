// What the web view may do with a navigation: only the embedded page loads in
// it; a link the player opens in a new window, or clicks with Ctrl or Shift,
// goes to the system's handler when its scheme is http, https, mailto or tel.
// Everything else is refused, so no foreign content reaches the window that
// carries the commands.
#pragma once

#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace qw::shell::window {

enum class NavigationVerdict { Load, OpenExternally, Refuse };

struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;  // target _blank or window.open
  bool link_click = false;  // a link clicked by the player
  bool primary_button = false;
  bool ctrl_or_shift = false;
  bool user_gesture = false;
};

// page_origin: "<scheme>://<host>"
NavigationVerdict judge_navigation(const NavigationRequest& request, std::string_view page_origin);

// Applies judge_navigation to every navigation of the view; a link to open
// externally goes to xdg-open only when open_links_externally is set.
void keep_view_on_its_page(WebKitWebView* view, std::string page_origin, bool open_links_externally);

}  // namespace qw::shell::window
