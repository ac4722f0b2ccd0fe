/*
 * Serves the embedded assets to the web view under a custom URI scheme. serve_page_from_scheme
 * registers serve_page_file for the scheme, along with a heap-allocated PageServer that holds the
 * origin and the policy. Each request is checked against the origin, looked up with serve_asset,
 * and finished either with a 200 response that carries the headers or with an error. Both the
 * callback and the PageServer live until WebKit drops the scheme handler.
 */
#include "shell/window/page_server.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/window/embedded_assets.hpp"

namespace qw::shell::window {

namespace {

struct PageServer {
  std::string origin;
  std::string content_security_policy;
};

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  // Every failure is reported to WebKit as a not-found I/O error, whether the address is outside
  // the origin or the asset does not exist.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_with_asset(WebKitURISchemeRequest* request, const ServedAsset& asset, const PageServer& server) {
  const gsize size = asset.bytes.size();
  // The asset's bytes are copied into the GBytes. The stream and the response then take references
  // of their own, so the three local references are dropped once the request is finished.
  GBytes* bytes = g_bytes_new(asset.bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Only HTML responses carry the policy, including ones whose content type has parameters such as
  // "text/html; charset=utf-8".
  if (asset.content_type.starts_with("text/html")) {
    soup_message_headers_append(headers, "Content-Security-Policy", server.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& server = *static_cast<const PageServer*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // An address outside "<origin>/", for example one under another host on the same scheme, fails
  // without looking at the assets. Only the request's path goes to serve_asset.
  Result<ServedAsset> asset = uri.starts_with(server.origin + "/")
                                  ? serve_asset(webkit_uri_scheme_request_get_path(request))
                                  : Result<ServedAsset>(fail("no page at " + uri));
  if (!asset) {
    finish_with_error(request, asset.error());
    return;
  }
  finish_with_asset(request, *asset, server);
}

}  // namespace

std::string page_origin(const AppConfig& config) {
  return std::string(config.scheme) + "://" + std::string(config.host);
}

void serve_page_from_scheme(WebKitWebContext* web_context, const AppContext& context) {
  const std::string scheme(context.config.scheme);
  auto* server = new PageServer{page_origin(context.config), context.config.content_security_policy};
  // The PageServer is freed by the destroy notify when the scheme handler is released.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_page_file, server,
                                         [](gpointer data) { delete static_cast<PageServer*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qw::shell::window
