// Serves the embedded page under the launcher's own scheme: only addresses of
// the page's origin ("<scheme>://<host>/"), each asset with no caching, and the
// HTML with the content security policy, which WebKit then enforces.
#pragma once

#include "shell/window/app_config.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace qw::shell::window {

// Registers the scheme on the web context, as secure and CORS-enabled. The
// context must outlive the web context.
void serve_page_from_scheme(WebKitWebContext* web_context, const AppContext& context);

// "<scheme>://<host>", the origin the page runs in.
std::string page_origin(const AppConfig& config);

}  // namespace qw::shell::window
