// Game launch: starting the installed client and ending it with the launcher.
//
// launch_game (launch_game.hpp) runs as a task on a worker: it checks the
// installation, reports a damaged client to the publisher's security-event
// address (security_event.hpp), asks the launch server for a session and
// records it (launch_session.hpp), fills in the command line
// (launch_arguments.hpp) and starts the game in a process group of its own.
// Every started game goes into launched_game_pids (game_processes.hpp), which
// the window's close request empties by ending each game's process tree. Both
// network requests have the stall bounds, so a silent server cannot keep the
// Play button busy. Failures are the one message the page shows. The
// launcher's update of itself (launcher_update.hpp) lives here too, with the
// hand-over script it starts (self_update_script.hpp).
#pragma once

#include "launch/game_processes.hpp"
#include "launch/launch_arguments.hpp"
#include "launch/launch_game.hpp"
#include "launch/launch_session.hpp"
#include "launch/launcher_update.hpp"
#include "launch/security_event.hpp"
#include "launch/self_update_script.hpp"
