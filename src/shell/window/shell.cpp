#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "build_settings.hpp"
#include "platform/process.hpp"
#include "shell/window/main_loop.hpp"
#include "shell/window/navigation.hpp"
#include "shell/window/page_bridge.hpp"
#include "shell/window/rendering_policy.hpp"
#include "shell/window/shell_window.hpp"
#include "shell/window/test_build.hpp"

namespace qw::shell::window {

namespace {

constexpr const char* kChannelName = "ipc";
constexpr const char* kWindowClosedText = "the launcher window is closed";

// Where the page's last pointer press was: dragging starts there.
struct PointerPress {
  double root_x = 0;
  double root_y = 0;
  guint button = 1;
  guint32 time = GDK_CURRENT_TIME;
};

// A page call waiting for its answer. Only the main thread touches the reply.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void settle(const CommandResult& result) {
    assert_main_thread();
    if (!result) {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
      return;
    }
    JSCValue* value = jsc_value_new_from_json(context, result->c_str());
    if (!value) {
      webkit_script_message_reply_return_error_message(reply, "the answer is no valid JSON");
      return;
    }
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

}  // namespace

struct Shell::State : state::EventSink, ExitRequest {
  std::unique_ptr<SingleInstance> instance;
  SecondInstanceHook on_second_instance;
  bool dialogs = false;
  bool url_opener = false;
  CommandHandler handler;
  SetupHook on_setup;
  WindowEventListener window_listener;

  const AppContext* context = nullptr;
  std::string page_origin;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  PointerPress press;
  std::atomic<bool> page_open{false};
  int exit_code = 0;
  bool loop_running = false;

  Status emit(std::string_view event, std::string_view payload_json) override {
    if (!page_open.load()) return fail(kWindowClosedText);
    Result<std::string> script = event_script(event, payload_json);
    if (!script) return script.take_error();
    post_to_main([this, text = std::move(*script)] {
      if (!view) return;
      webkit_web_view_evaluate_javascript(view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
    return success();
  }

  void request_exit(int code) override {
    post_to_main([this, code] {
      test_build::report("exit", std::to_string(code));
      exit_code = code;
      end_loop();
    });
  }

  void end_loop() {
    page_open = false;
    if (loop_running) {
      loop_running = false;
      gtk_main_quit();
    }
  }

  Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* js) {
    auto pending = std::make_shared<PendingReply>(reply, js);
    // The posted work holds the last reference, so the reply is released on the main thread.
    return Responder([pending](const CommandResult& result) mutable {
      post_to_main([pending = std::move(pending), result] { pending->settle(result); });
    });
  }

  // Takes the message: its arguments move on to the command instead of being copied.
  void handle_message(PageMessage message, Responder responder) {
    switch (shell_facility(message.command)) {
      case ShellFacility::NotShell: {
        CommandInvocation invocation{message.command, std::move(message.arguments), std::move(responder)};
        if (!handler || !handler(invocation))
          invocation.responder.answer(fail(unknown_command_message(message.command)));
        return;
      }
      case ShellFacility::Refused: responder.answer(fail(refused_facility_message(message.command))); return;
      case ShellFacility::OpenFolderDialog: open_folder_dialog(message.arguments, std::move(responder)); return;
      case ShellFacility::Minimize:
        gtk_window_iconify(GTK_WINDOW(window));
        responder.answer(std::string("null"));
        return;
      case ShellFacility::Close:
        responder.answer(std::string("null"));
        gtk_window_close(GTK_WINDOW(window));
        return;
      case ShellFacility::StartDragging:
        gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(press.button), static_cast<gint>(press.root_x),
                                   static_cast<gint>(press.root_y), press.time);
        responder.answer(std::string("null"));
        return;
    }
  }

  void open_folder_dialog(const nlohmann::json& arguments, Responder responder) {
    if (!dialogs) {
      responder.answer(fail("the folder dialog is not available"));
      return;
    }
    if (std::optional<std::string> fixed = test_build::folder_answer()) {
      responder.answer(fixed->empty() ? std::string("null") : nlohmann::json(*fixed).dump());
      return;
    }
    auto title_it = arguments.find("title");
    std::string title = title_it != arguments.end() && title_it->is_string() ? title_it->get<std::string>() : "";
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Выбрать", "Отмена");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* waiting = new Responder(std::move(responder));
    g_object_set_data_full(G_OBJECT(chooser), "qw-responder", waiting,
                           [](gpointer data) { delete static_cast<Responder*>(data); });
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer) {
          auto* answer = static_cast<Responder*>(g_object_get_data(G_OBJECT(dialog), "qw-responder"));
          std::string value = "null";
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
              value = nlohmann::json(std::string(path)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
              g_free(path);
            }
          }
          answer->answer(value);
          g_object_unref(dialog);
        }),
        nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

namespace {

Shell::State& state_of(gpointer data) { return *static_cast<Shell::State*>(data); }

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  // The command handler hands the page's commands to dispatch_command, which takes them on the main thread only.
  assert_main_thread();
  Shell::State& state = state_of(data);
  char* json = jsc_value_to_json(value, 0);
  Result<PageMessage> message = read_page_message(json ? json : "");
  g_free(json);
  Responder responder = state.responder_for(reply, jsc_value_get_context(value));
  if (!message) {
    responder.answer(message.take_error());
  } else {
    state.handle_message(std::move(*message), std::move(responder));
  }
  return TRUE;
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  Shell::State& state = state_of(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  Result<ServedAsset> asset = uri.starts_with(state.page_origin + "/")
                                  ? serve_asset(webkit_uri_scheme_request_get_path(request))
                                  : Result<ServedAsset>(fail("no page at " + uri));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (asset->content_type.starts_with("text/html")) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                state.context->config.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  Shell::State& state = state_of(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationRequest request{
      .uri = uri ? uri : "",
      .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .primary_button = webkit_navigation_action_get_mouse_button(action) == 1,
      .ctrl_or_shift = (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0,
      .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
  };
  NavigationVerdict verdict = judge_navigation(request, state.page_origin);
  if (verdict == NavigationVerdict::Load) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (verdict == NavigationVerdict::OpenExternally && state.url_opener) {
    // Not waited for; the address is one argument, never shell text.
    (void)platform::start_detached("xdg-open", {std::string(request.uri)});
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  Shell::State& state = state_of(data);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (!state.dialogs || (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(state.window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), state.context->config.product_name.data());
  gint response = gtk_dialog_run(GTK_DIALOG(box));
  if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  gtk_widget_destroy(box);
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  state_of(data).press = PointerPress{event->x_root, event->y_root, event->button, event->time};
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) test_build::after_page_load(view);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  assert_main_thread();
  Shell::State& state = state_of(data);
  test_build::report("closeRequested", "true");
  if (state.window_listener) state.window_listener(launch::WindowEvent::CloseRequested);
  return FALSE;
}

gboolean on_other_window_event(GtkWidget*, GdkEvent*, gpointer data) {
  assert_main_thread();
  Shell::State& state = state_of(data);
  if (state.window_listener) state.window_listener(launch::WindowEvent::Other);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  Shell::State& state = state_of(data);
  state.window = nullptr;
  state.view = nullptr;
  state.exit_code = 0;
  state.end_loop();
}

GdkRGBA colour(std::string_view text) {
  GdkRGBA rgba{};
  if (!gdk_rgba_parse(&rgba, std::string(text).c_str())) rgba = GdkRGBA{0, 0, 0, 1};
  return rgba;
}

GList* icon_list(std::span<const EmbeddedIcon> icons) {
  GList* list = nullptr;
  for (const EmbeddedIcon& icon : icons) {
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    list = g_list_append(list, pixbuf);
  }
  return list;
}

// A client-side-decorated window with an empty title bar: no system title
// bar or frame, but the desktop's shadow where it draws one.
GtkWidget* make_window(Shell::State& state, const AppConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.window.title.data());
  gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  // Never shown: a shown one, however empty, takes a row of the theme's border colour.
  GtkWidget* empty_title_bar = gtk_event_box_new();
  gtk_widget_set_no_show_all(empty_title_bar, TRUE);
  gtk_window_set_titlebar(GTK_WINDOW(window), empty_title_bar);
  GList* icons = icon_list(state.context->icons);
  gtk_window_set_icon_list(GTK_WINDOW(window), icons);
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);

  // The window's own colour under the page; without a compositor GTK draws a
  // light resize frame instead of the shadow, which gets the same colour.
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string colour(config.background);
  const std::string rules = "window.qw-launcher { background-color: " + colour + "; }\n" +
                            "window.qw-launcher.solid-csd decoration { background-color: " + colour +
                            "; border-color: " + colour + "; box-shadow: none; }\n";
  gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "qw-launcher");
  g_object_unref(css);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &state);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_other_window_event), &state);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_other_window_event), &state);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &state);
  return window;
}

WebKitWebView* make_web_view(Shell::State& state, const AppContext& context) {
  WebKitWebContext* web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context, context.config.scheme.data(), serve_page_file, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, context.config.scheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context.config.scheme.data());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_page_message), &state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannelName, nullptr);
  WebKitUserScript* bridge = webkit_user_script_new(context.bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  apply_rendering_policy(settings);
  GdkRGBA background = colour(context.config.background);
  webkit_web_view_set_background_color(view, &background);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &state);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
  return view;
}

}  // namespace

Status WindowHandle::show() {
  if (!window_) return fail("no window");
  gtk_widget_show(GTK_WIDGET(window_));
  return success();
}

Status WindowHandle::focus() {
  if (!window_) return fail("no window");
  gtk_window_present(GTK_WINDOW(window_));
  return success();
}

Shell::Shell() : state_(std::make_unique<State>()) {}
Shell::~Shell() = default;

Result<SingleInstance::Role> Shell::single_instance(SecondInstanceHook on_second_instance, const SecondStart& start) {
  std::optional<std::filesystem::path> folder = SingleInstance::default_folder();
  if (!folder) return SingleInstance::Role::Alone;
  SingleInstance::Role role = SingleInstance::Role::First;
  Result<std::unique_ptr<SingleInstance>> claimed =
      SingleInstance::claim(*folder, std::string(kApplicationId), start, role);
  if (!claimed) return claimed.take_error();
  if (role != SingleInstance::Role::First) return role;
  state_->instance = std::move(*claimed);
  state_->on_second_instance = std::move(on_second_instance);
  state_->instance->listen([this](const SecondStart& later) {
    assert_main_thread();
    test_build::report("secondInstance", nlohmann::json(later.arguments).dump());
    if (state_->on_second_instance) state_->on_second_instance(*this, later);
  });
  return role;
}

void Shell::native_dialogs() { state_->dialogs = true; }
void Shell::url_opener() { state_->url_opener = true; }
void Shell::command_handler(CommandHandler handler) { state_->handler = std::move(handler); }
void Shell::setup(SetupHook hook) { state_->on_setup = std::move(hook); }
void Shell::window_events(WindowEventListener listener) { state_->window_listener = std::move(listener); }
state::EventSink& Shell::events() { return *state_; }
ExitRequest& Shell::exit_request() { return *state_; }

std::optional<WindowHandle> Shell::window(std::string_view label) {
  if (!state_->window || !state_->context || label != state_->context->config.window.label) return std::nullopt;
  return WindowHandle(state_->window);
}

Result<int> Shell::run(const AppContext& context) {
  mark_main_thread();
  State& state = *state_;
  state.context = &context;
  state.page_origin = std::string(context.config.scheme) + "://" + std::string(context.config.host);
  g_set_prgname(context.config.identifier.data());
  g_set_application_name(context.config.product_name.data());
  // The launcher reads no command-line arguments, GTK's own included.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // After gtk_init, which sets the class from the program name otherwise.
  gdk_set_program_class(context.config.identifier.data());

  state.window = make_window(state, context.config);
  state.view = make_web_view(state, context);
  // The minimum belongs to the page, not to the window with its frame: GTK
  // adds the frame and passes the sum to the window manager as the minimum
  // of the geometry hints.
  gtk_widget_set_size_request(GTK_WIDGET(state.view), context.config.window.min_width,
                              context.config.window.min_height);
  gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
  state.page_open = true;
  webkit_web_view_load_uri(state.view, start_page_uri(context.config).c_str());
  gtk_widget_show_all(state.window);
  gtk_window_present(GTK_WINDOW(state.window));
  if (state.on_setup) state.on_setup(*this);

  state.loop_running = true;
  gtk_main();
  state.page_open = false;
  return state.exit_code;
}

}  // namespace qw::shell::window
