/*
 * Carries the page's calls on the "ipc" channel. on_page_message turns each JavaScript value back
 * into JSON text, reads it with read_page_message, and hands the message, together with a
 * Responder, to the receiver stored on the signal. The Responder wraps a shared PendingReply. An
 * answer from any thread is posted to the main loop, and there settle turns it into a resolved
 * value or a rejection for the page.
 */
#include "shell/window/page_messages.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/window/main_loop.hpp"

namespace qw::shell::window {

namespace {

constexpr const char* kChannelName = "ipc";

// A page call waiting for its answer. Only the main thread touches the reply.
struct PendingReply {
  // The reply and the JS context are both held by their own references from construction until
  // destruction, so they outlive the signal handler that delivered them.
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
    // A failed result rejects the page's promise with its error text. A successful one holds JSON
    // text, which is turned into a JS value in the page's context.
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

// The reply and its context are referenced here on the main thread, before the responder can
// travel to another thread.
Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* js) {
  auto pending = std::make_shared<PendingReply>(reply, js);
  // The posted work holds the last reference, so the reply is released on the main thread.
  return Responder([pending](const CommandResult& result) mutable {
    // Being mutable lets the responder move its reference into the posted work, together with a
    // copy of the result.
    post_to_main([pending = std::move(pending), result] { pending->settle(result); });
  });
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  // The command handler hands the page's commands to dispatch_command, which takes them on the main thread only.
  assert_main_thread();
  const auto& receiver = *static_cast<const PageMessageReceiver*>(data);
  // If the value cannot be converted, json is null. The empty text then fails to read as an object
  // and the page gets that error.
  char* json = jsc_value_to_json(value, 0);
  Result<PageMessage> message = read_page_message(json ? json : "");
  g_free(json);
  // The responder is made before the message is checked, so a message that fails to read is still
  // answered.
  Responder responder = responder_for(reply, jsc_value_get_context(value));
  if (!message) {
    responder.answer(std::move(message).take_error());
  } else {
    receiver(std::move(*message), std::move(responder));
  }
  // TRUE tells WebKit that the reply is taken, since it is settled later through the responder.
  return TRUE;
}

}  // namespace

void receive_page_messages(WebKitUserContentManager* content, PageMessageReceiver receiver) {
  // The detail after "::" limits the handler to messages of the channel named kChannelName.
  const std::string signal = std::string("script-message-with-reply-received::") + kChannelName;
  g_signal_connect_data(
      content, signal.c_str(), G_CALLBACK(on_page_message), new PageMessageReceiver(std::move(receiver)),
      [](gpointer data, GClosure*) { delete static_cast<PageMessageReceiver*>(data); }, G_CONNECT_DEFAULT);
  // The channel is registered in the default script world (nullptr), which is where the injected
  // bridge script runs.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannelName, nullptr);
}

}  // namespace qw::shell::window
