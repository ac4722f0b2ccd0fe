// The games this launcher started, and ending them when the window closes.
//
// launch_game records each started game; the shell calls close_game_process
// on its main thread for every window event. Only a close request ends the
// recorded games; every other event, and the self-update's exit, leaves them
// running.
//
// Each record keeps the started process's handle beside its id, so a close
// ends a game's process group only while that game is still the process that
// was started: a game that ended on its own is skipped, and an id that has
// since gone to another process is never signalled.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/process.hpp"

namespace qw::launch {

// The window events the shell hands to the listener.
enum class WindowEvent { CloseRequested, Other };

// How long a close waits for one game's group to be gone after the kill.
inline constexpr std::chrono::milliseconds kGameEndPatience{5000};

// Appends a started game to launched_game_pids, creating the list on first
// use. Any thread; holds the list's lock only for the append.
void record_launched_game(const platform::TrackedProcess& game);

// The ids in launched_game_pids now, in start order; empty when the list was
// never created (it is not created by this call).
std::vector<std::uint32_t> launched_game_pids_now();

// Whether any game was ever recorded, so the list exists.
bool launched_game_list_created();

// Ends every recorded game's process tree on a close request, in start order,
// and empties the list. Returns nothing; never holds the closing back.
void close_game_process(WindowEvent event);

}  // namespace qw::launch
