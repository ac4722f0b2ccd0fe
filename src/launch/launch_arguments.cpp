/*
 * Fills one launch argument template element for a start. Each placeholder pass builds a new
 * string, so a pass never rescans a value it inserted, but later passes do see it. A {gameDir}
 * value containing {token} would then be replaced by the token pass. Elements naming a .swf file
 * then get the launch keys appended as a query string.
 */
#include "launch/launch_arguments.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"
#include "platform/environment.hpp"
#include "state/launcher_version.hpp"

namespace qw::launch {
namespace {

// Every occurrence, left to right, without looking again at what was inserted.
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out;
  std::size_t from = 0;
  // Each search starts after the last match: replace_all("a{x}b{x}", "{x}", "1") gives "a1b1".
  for (auto at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from));
    out.append(value);
    from = at + placeholder.size();
  }
  out.append(text.substr(from));
  return out;
}

bool wants_launch_keys(const std::string& element, std::string_view token) {
  if (base::is_blank(token)) return false;
  // The .swf test is case-insensitive, so Game.SWF matches, but the qw_launch_token= test below is
  // case-sensitive.
  if (base::unicode_lower_case(element).find(".swf") == std::string::npos) return false;
  return element.find("qw_launch_token=") == std::string::npos;
}

std::string launch_keys(std::string_view token, const std::string& device_hash) {
  using base::form_urlencode;
  return fmt::format("qw_launch_token={}&qw_device_hash={}&qw_launcher_version={}&qw_platform={}&qw_arch={}",
                     form_urlencode(token), form_urlencode(device_hash), form_urlencode(state::launcher_version()),
                     form_urlencode(platform::kPlatformName), form_urlencode(platform::architecture_name()));
}

}  // namespace

std::string expand_launch_argument(std::string_view element, const LaunchArgumentInputs& inputs) {
  std::string expanded = replace_all(element, "{gameDir}", inputs.install_folder);
  expanded = replace_all(expanded, "{device}", inputs.device_hash());
  expanded = replace_all(expanded, "{token}", inputs.token);
  expanded = replace_all(expanded, "{launcherVersion}", state::launcher_version());
  if (!wants_launch_keys(expanded, inputs.token)) return expanded;
  // game.swf gets ?qw_launch_token=..., while game.swf?x=1 gets &qw_launch_token=...; device_hash
  // is called again here for the keys.
  char separator = expanded.find('?') == std::string::npos ? '?' : '&';
  return expanded + separator + launch_keys(inputs.token, inputs.device_hash());
}

}  // namespace qw::launch
