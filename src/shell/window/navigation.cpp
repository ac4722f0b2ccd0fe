#include "shell/window/navigation.hpp"

#include <array>
#include <string>

#include "base/ascii.hpp"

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
  const bool players_link = (request.new_window && (request.link_click || request.user_gesture)) ||
                            (request.link_click && request.primary_button && request.ctrl_or_shift);
  if (players_link)
    return opens_externally(request.uri) ? NavigationVerdict::OpenExternally : NavigationVerdict::Refuse;
  if (!request.new_window && is_own_page(request.uri, page_origin)) return NavigationVerdict::Load;
  return NavigationVerdict::Refuse;
}

}  // namespace qw::shell::window
