// The games this launcher started, and ending them when the window closes.
//
// launch_game records each started game; the shell calls close_game_process
// on its main thread for every window event. Only a close request ends the
// recorded games; every other event, and the self-update's exit, leaves them
// running.
#pragma once

namespace qw::launch {

// The window events the shell hands to the listener.
enum class WindowEvent { CloseRequested, Other };

// Ends every recorded game's process tree on a close request, in start order,
// and empties the list. Returns nothing; never holds the closing back.
void close_game_process(WindowEvent event);

}  // namespace qw::launch
