// The page's calls: what the page posts on the channel "ipc" is read into a
// PageMessage and handed on with a responder that settles the page's promise.
// The responder may answer from any thread, exactly once; the answer reaches
// the page on the main thread.
#pragma once

#include <functional>

#include "shell/commands.hpp"
#include "shell/window/page_bridge.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace qw::shell::window {

// Called on the main thread for each message the page posts; a message that
// does not read is answered with its error before it gets here.
using PageMessageReceiver = std::function<void(PageMessage, Responder)>;

void receive_page_messages(WebKitUserContentManager* content, PageMessageReceiver receiver);

}  // namespace qw::shell::window
