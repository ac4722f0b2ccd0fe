// The application configuration compiled into the program: identity, the one
// window "main", the page's content security policy, the window actions the
// page may call, and the embedded page. build_app_context gathers it once, on
// the context thread that main starts; nothing of it changes at run time.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/window/embedded_assets.hpp"

namespace qw::shell::window {

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "Quenwick Launcher";
  int width = 1220;
  int height = 820;
  int min_width = 1100;
  int min_height = 760;
};

struct AppConfig {
  std::string_view product_name = "Quenwick Launcher";
  std::string_view version;
  std::string_view identifier;  // reverse-domain application id, also the window class
  std::string_view package_name = "quenwick-launcher";
  std::string_view description = "Quenwick cross-platform launcher";
  WindowConfig window;
  std::string content_security_policy;
  // The custom scheme and host the page is served from: "<scheme>://<host>/".
  std::string_view scheme = "quenwick";
  std::string_view host = "app";
  // The boot screen's background, so nothing white shows before the first paint.
  std::string_view background = "#101a1c";
};

struct AppContext {
  AppConfig config;
  std::span<const EmbeddedAsset> assets;
  std::span<const EmbeddedIcon> icons;
  const char* bridge_script = nullptr;
};

// default-src 'self'; img-src 'self'; style-src 'self' 'unsafe-inline';
// script-src 'self'; connect-src <publisher origin>
std::string content_security_policy(std::string_view publisher_origin);

AppContext build_app_context();

// The page's start address, "<scheme>://<host>/index.html".
std::string start_page_uri(const AppConfig& config);

// The shell's own facilities the page may call; every other "shell.*" name is refused.
enum class ShellFacility { OpenFolderDialog, Minimize, Close, StartDragging, Refused, NotShell };
ShellFacility shell_facility(std::string_view command);
std::string refused_facility_message(std::string_view command);

}  // namespace qw::shell::window
