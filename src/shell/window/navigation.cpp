/*
 * Decides every navigation of the web view: WebKit's decide-policy signal reaches
 * on_decide_policy, which turns the navigation action into a plain NavigationRequest and passes it
 * to judge_navigation with the page origin and the open-externally flag held for that view. The
 * verdict either loads in place, hands the address to xdg-open, or ignores the navigation. Because
 * judge_navigation only reads a NavigationRequest, it can be tested without WebKit. Deciding which
 * links are the player's comes before checking whether an address is the view's own page.
 */
#include "shell/window/navigation.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <string>

#include "base/ascii.hpp"
#include "platform/process.hpp"

namespace qw::shell::window {

namespace {

std::string lower_scheme(std::string_view uri) {
  std::string scheme;
  for (char c : uri) {
    if (c == ':') return scheme;
    if (!base::is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return {};
    scheme += base::ascii_lower(c);
  }
  return {};
}

struct NavigationPolicy {
  std::string page_origin;
  bool open_links_externally = false;
};

// A null URI becomes the empty string, which is never the own page and never opens externally.
// Only mouse button 1 counts as primary, and either Ctrl or Shift sets ctrl_or_shift.
NavigationRequest navigation_request(WebKitNavigationAction* action, WebKitPolicyDecisionType type) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return NavigationRequest{
      .uri = uri ? uri : "",
      .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .primary_button = webkit_navigation_action_get_mouse_button(action) == 1,
      .ctrl_or_shift = (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0,
      .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
  };
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Returning FALSE leaves response decisions to WebKit's default handling. Every other decision
  // is settled here, so the handler returns TRUE on both paths.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  const auto& policy = *static_cast<const NavigationPolicy*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  NavigationRequest request = navigation_request(action, type);
  NavigationVerdict verdict = judge_navigation(request, policy.page_origin);
  if (verdict == NavigationVerdict::Load) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (verdict == NavigationVerdict::OpenExternally && policy.open_links_externally) {
    // Not waited for; the address is one argument, never shell text.
    (void)platform::start_detached("xdg-open", {std::string(request.uri)});
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool is_own_page(std::string_view uri, std::string_view page_origin) {
  return uri.size() > page_origin.size() && uri.starts_with(page_origin) && uri[page_origin.size()] == '/';
}

// http, https, mailto and tel, in any letter case.
bool opens_externally(std::string_view uri) {
  static constexpr std::array<std::string_view, 4> kSchemes{"http", "https", "mailto", "tel"};
  const std::string scheme = lower_scheme(uri);
  for (std::string_view allowed : kSchemes) {
    if (scheme == allowed) return true;
  }
  return false;
}

}  // namespace

NavigationVerdict judge_navigation(const NavigationRequest& request, std::string_view page_origin) {
  // Once a navigation counts as the player's link it never loads in the view, even when it points
  // at the own page. It either opens externally or is refused.
  const bool players_link = (request.new_window && (request.link_click || request.user_gesture)) ||
                            (request.link_click && request.primary_button && request.ctrl_or_shift);
  if (players_link)
    return opens_externally(request.uri) ? NavigationVerdict::OpenExternally : NavigationVerdict::Refuse;
  // A new window that is neither a link click nor a user gesture, such as a scripted window.open,
  // ends up here and is refused.
  if (!request.new_window && is_own_page(request.uri, page_origin)) return NavigationVerdict::Load;
  return NavigationVerdict::Refuse;
}

void keep_view_on_its_page(WebKitWebView* view, std::string page_origin, bool open_links_externally) {
  // The policy lives on the heap for as long as the handler stays connected. The closure's destroy
  // notify frees it when the handler goes with the view.
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy),
      new NavigationPolicy{std::move(page_origin), open_links_externally},
      [](gpointer data, GClosure*) { delete static_cast<NavigationPolicy*>(data); }, G_CONNECT_DEFAULT);
}

}  // namespace qw::shell::window
