// The Shell: the window "main" with its web view, the routing of the page's
// calls to the commands and the window actions, and events to the page.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>

#include "build_settings.hpp"
#include "platform/termination_signals.hpp"
#include "shell/window/folder_dialog.hpp"
#include "shell/window/main_loop.hpp"
#include "shell/window/navigation.hpp"
#include "shell/window/page_bridge.hpp"
#include "shell/window/page_messages.hpp"
#include "shell/window/page_server.hpp"
#include "shell/window/rendering_policy.hpp"
#include "shell/window/script_dialogs.hpp"
#include "shell/window/shell_window.hpp"
#include "shell/window/test_build.hpp"

namespace qw::shell::window {

namespace {

constexpr const char* kWindowClosedText = "the launcher window is closed";

// Where the page's last pointer press was: dragging starts there.
struct PointerPress {
  double root_x = 0;
  double root_y = 0;
  guint button = 1;
  guint32 time = GDK_CURRENT_TIME;
};

}  // namespace

// Shared state of the Shell that also serves as the event sink and the exit request handed to
// other code. Most fields are touched on the main thread only; page_open is atomic because emit
// reads it from any thread.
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
  // Both window and view are set by run and cleared by on_destroy. Posted work checks for null
  // before using them.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  PointerPress press;
  std::atomic<bool> page_open{false};
  int exit_code = 0;
  // Only true while gtk_main is running. It keeps end_loop from calling gtk_main_quit outside the
  // loop, and from calling it twice.
  bool loop_running = false;
  std::optional<int> ending_signal;

  Status emit(std::string_view event, std::string_view payload_json) override {
    // Reports a failure once the page has closed, or before run has opened it. The payload is
    // checked here on the caller's thread, while the script runs later on the main thread.
    if (!page_open.load()) return fail(kWindowClosedText);
    Result<std::string> script = event_script(event, payload_json);
    if (!script) return std::move(script).take_error();
    // The posted work captures this, so the State has to outlive the main loop's pending work.
    post_to_main([this, text = std::move(*script)] {
      if (!view) return;
      webkit_web_view_evaluate_javascript(view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
    return success();
  }

  void request_exit(int code) override {
    // Posted even when called on the main thread. An exit requested from the setup hook before
    // gtk_main therefore runs once the loop has started, when loop_running is true.
    post_to_main([this, code] {
      test_build::report("exit", std::to_string(code));
      exit_code = code;
      end_loop();
    });
  }

  void end_loop() {
    // page_open is cleared before the loop is quit, so emit calls from that point on fail instead
    // of posting work that would never run.
    page_open = false;
    if (loop_running) {
      loop_running = false;
      gtk_main_quit();
    }
  }

  // The window's close request, from its close control or a termination
  // signal: the listener ends the recorded games before the window goes.
  void close_requested() {
    test_build::report("closeRequested", "true");
    if (window_listener) window_listener(launch::WindowEvent::CloseRequested);
  }

  // Ctrl+C, SIGTERM or SIGHUP: the window closes as on its close request,
  // even while a dialog of the page is open (it goes with the window). A
  // second signal while closing changes nothing.
  void end_on_signal(int signal_number) {
    // ending_signal doubles as the guard: it is set by the first signal and never cleared.
    if (ending_signal) return;
    ending_signal = signal_number;
    // gtk_widget_destroy does not emit delete-event, so the close request is reported here before
    // the window is destroyed.
    close_requested();
    if (window) {
      gtk_widget_destroy(window);  // on_destroy ends the loop
    } else {
      end_loop();
    }
  }

  // Takes the message: its arguments move on to the command instead of being copied.
  void handle_message(PageMessage message, Responder responder) {
    switch (shell_facility(message.command)) {
      case ShellFacility::NotShell: {
        // The invocation takes the responder. When the handler is missing or returns false, the
        // responder is answered here through the invocation. message.command is still intact,
        // because only the arguments were moved out of the message.
        CommandInvocation invocation{message.command, std::move(message.arguments), std::move(responder)};
        if (!handler || !handler(invocation))
          invocation.responder.answer(fail(unknown_command_message(message.command)));
        return;
      }
      case ShellFacility::Refused: responder.answer(fail(refused_facility_message(message.command))); return;
      case ShellFacility::OpenFolderDialog:
        if (dialogs) {
          open_folder_dialog(GTK_WINDOW(window), message.arguments, std::move(responder));
        } else {
          responder.answer(fail("the folder dialog is not available"));
        }
        return;
      case ShellFacility::Minimize:
        gtk_window_iconify(GTK_WINDOW(window));
        // The answer is the JSON text null, which the page receives as null.
        responder.answer(std::string("null"));
        return;
      case ShellFacility::Close:
        // The answer is posted before the window starts to close. If the close destroys the
        // window, on_destroy ends the loop, and posted work that has not run by then never runs.
        responder.answer(std::string("null"));
        gtk_window_close(GTK_WINDOW(window));
        return;
      case ShellFacility::StartDragging:
        // Uses the last press recorded by on_button_press. Before any press, that means button 1
        // at (0, 0) with the current time.
        gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(press.button), static_cast<gint>(press.root_x),
                                   static_cast<gint>(press.root_y), press.time);
        responder.answer(std::string("null"));
        return;
    }
  }
};

namespace {

Shell::State& state_of(gpointer data) { return *static_cast<Shell::State*>(data); }

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  // Returning FALSE lets the press carry on to the page as usual.
  state_of(data).press = PointerPress{event->x_root, event->y_root, event->button, event->time};
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) test_build::after_page_load(view);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  assert_main_thread();
  state_of(data).close_requested();
  // FALSE lets GTK go on to destroy the window. on_destroy then ends the loop.
  return FALSE;
}

gboolean on_other_window_event(GtkWidget*, GdkEvent*, gpointer data) {
  assert_main_thread();
  Shell::State& state = state_of(data);
  // Both window-state changes and focus-in reach the listener as the same Other event.
  if (state.window_listener) state.window_listener(launch::WindowEvent::Other);
  return FALSE;
}

struct TerminationSignal {
  Shell::State* state;
  int number;
};

gboolean on_termination_signal(gpointer data) {
  const auto& received = *static_cast<TerminationSignal*>(data);
  received.state->end_on_signal(received.number);
  // G_SOURCE_CONTINUE keeps the handler installed, so later signals land in end_on_signal's guard
  // instead of the default action.
  return G_SOURCE_CONTINUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  Shell::State& state = state_of(data);
  state.window = nullptr;
  state.view = nullptr;
  // Destroying the window sets the exit code to 0, replacing any code set earlier.
  state.exit_code = 0;
  state.end_loop();
}

GdkRGBA colour(std::string_view text) {
  GdkRGBA rgba{};
  // Text that GDK cannot parse as a colour falls back to opaque black.
  if (!gdk_rgba_parse(&rgba, std::string(text).c_str())) rgba = GdkRGBA{0, 0, 0, 1};
  return rgba;
}

GList* icon_list(std::span<const EmbeddedIcon> icons) {
  GList* list = nullptr;
  for (const EmbeddedIcon& icon : icons) {
    // Static bytes do not copy the pixels, so the icon data has to outlive the pixbufs made from
    // it. Each row is width * 4 bytes of RGBA with alpha.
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
  // The window and the default keep their own references to the pixbufs, so the list and its
  // references are released here.
  g_list_free_full(icons, g_object_unref);

  // The window's own colour under the page; without a compositor GTK draws a
  // light resize frame instead of the shadow, which gets the same colour.
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string colour(config.background);
  const std::string rules = "window.qw-launcher { background-color: " + colour + "; }\n" +
                            "window.qw-launcher.solid-csd decoration { background-color: " + colour +
                            "; border-color: " + colour + "; box-shadow: none; }\n";
  // The solid-csd rule covers the frame GTK draws without a compositor, giving it the window's
  // colour and removing its shadow. A colour text that does not parse is not checked here.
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
  // Each view gets its own web context, with the page's scheme registered on it before the view is
  // created.
  WebKitWebContext* web_context = webkit_web_context_new();
  serve_page_from_scheme(web_context, context);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The receiver keeps a reference to the State, which Shell owns for the lifetime of the signal
  // handler.
  receive_page_messages(content, [&state](PageMessage message, Responder responder) {
    state.handle_message(std::move(message), std::move(responder));
  });
  // The bridge script is injected into the top frame only, before the page's own scripts run, so
  // it exists before the page posts or receives anything.
  WebKitUserScript* bridge = webkit_user_script_new(context.bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
  // The view holds its own references to the content manager and the web context, so the local
  // ones are dropped.
  g_object_unref(content);
  g_object_unref(web_context);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // This works together with the navigation policy: the page cannot open windows on its own, and
  // window requests that do arrive are decided there.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  apply_rendering_policy(settings);
  GdkRGBA background = colour(context.config.background);
  webkit_web_view_set_background_color(view, &background);

  // Both page_origin and url_opener have to be set before this call; run sets the origin, and
  // url_opener() must be called before run.
  keep_view_on_its_page(view, state.page_origin, state.url_opener);
  if (state.dialogs) show_script_dialogs_natively(view, context.config.product_name);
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
  // Without a folder no claim is made, and the process runs alone with no second-instance hook.
  if (!folder) return SingleInstance::Role::Alone;
  SingleInstance::Role role = SingleInstance::Role::First;
  Result<std::unique_ptr<SingleInstance>> claimed =
      SingleInstance::claim(*folder, std::string(kApplicationId), start, role);
  if (!claimed) return std::move(claimed).take_error();
  // Any role other than First returns without keeping the claim or the hook.
  if (role != SingleInstance::Role::First) return role;
  state_->instance = std::move(*claimed);
  state_->on_second_instance = std::move(on_second_instance);
  // The listener captures this, so the Shell has to outlive the listening instance it owns.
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

std::optional<int> Shell::ending_signal() const { return state_->ending_signal; }

std::optional<WindowHandle> Shell::window(std::string_view label) {
  // Returns nothing before run has set the context, after the window is destroyed, or for any
  // label other than the configured one.
  if (!state_->window || !state_->context || label != state_->context->config.window.label) return std::nullopt;
  return WindowHandle(state_->window);
}

Result<int> Shell::run(const AppContext& context) {
  // This has to come first: the thread that runs is the one assert_main_thread accepts.
  mark_main_thread();
  State& state = *state_;
  state.context = &context;
  state.page_origin = page_origin(context.config);
  g_set_prgname(context.config.identifier.data());
  g_set_application_name(context.config.product_name.data());
  // The launcher reads no command-line arguments, GTK's own included.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // After gtk_init, which sets the class from the program name otherwise.
  gdk_set_program_class(context.config.identifier.data());
  // On the main loop, where every close request is handled.
  for (int signal_number : platform::termination_signals()) {
    // Each signal is turned into a main-loop source, so end_on_signal runs on the main thread. The
    // TerminationSignal is freed along with its source.
    g_unix_signal_add_full(G_PRIORITY_HIGH, signal_number, on_termination_signal,
                           new TerminationSignal{&state, signal_number},
                           [](gpointer data) { delete static_cast<TerminationSignal*>(data); });
  }

  state.window = make_window(state, context.config);
  state.view = make_web_view(state, context);
  // The minimum belongs to the page, not to the window with its frame: GTK
  // adds the frame and passes the sum to the window manager as the minimum
  // of the geometry hints.
  gtk_widget_set_size_request(GTK_WIDGET(state.view), context.config.window.min_width,
                              context.config.window.min_height);
  gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
  // Set before the load starts, so events emitted from here on, including from the setup hook, are
  // queued for the page.
  state.page_open = true;
  webkit_web_view_load_uri(state.view, start_page_uri(context.config).c_str());
  gtk_widget_show_all(state.window);
  gtk_window_present(GTK_WINDOW(state.window));
  if (state.on_setup) state.on_setup(*this);

  // Set just before gtk_main, so end_loop calls made before this point do not quit a loop that is
  // not yet running.
  state.loop_running = true;
  gtk_main();
  state.page_open = false;
  // Returns the code of the last request_exit, or 0 when the window was destroyed.
  return state.exit_code;
}

}  // namespace qw::shell::window
