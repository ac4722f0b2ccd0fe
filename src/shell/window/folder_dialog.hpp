// The native folder picker behind the page's shell.dialog.open_folder: a modal
// folder chooser over the launcher window with the page's title. It answers
// the chosen path as a JSON text, or null when the player cancels. It opens in
// the player's home folder.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/commands.hpp"

typedef struct _GtkWindow GtkWindow;

namespace qw::shell::window {

// arguments: {title}; a missing or non-text title gives an untitled dialog.
// Returns at once; the responder answers when the dialog closes.
void open_folder_dialog(GtkWindow* parent, const nlohmann::json& arguments, Responder responder);

}  // namespace qw::shell::window
