// quenwick-launcher-headless: the launcher's commands over standard input and
// output, one JSON line each way (see shell/headless_driver.hpp). A developer
// and test tool; it opens no window.
//
// Option: --manifest-public-key <base64> checks fetched manifests against that
// key instead of the built-in one, so a manifest signed with a test key can be
// fetched.
//
// The answers go out on the standard output as it was at start; programs the
// commands start (the file manager, the game) print to the standard error
// instead, so nothing of theirs lands between two answers.
//
// SIGINT, SIGTERM and SIGHUP end the games the driver started, as the window's
// close does, and then the driver, by that signal. The end of the input leaves
// them running, as a window left open would.
#include <cstdio>
#include <iostream>
#include <string_view>

#include "base/worker_pool.hpp"
#include "launch/game_processes.hpp"
#include "platform/protocol_output.hpp"
#include "platform/termination_signals.hpp"
#include "shell/commands.hpp"
#include "shell/headless_driver.hpp"

namespace {

int usage() {
  std::fputs("usage: quenwick-launcher-headless [--manifest-public-key <base64>]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread or child exists.
  auto answers = qw::platform::take_standard_output_for_protocol();
  if (!answers) {
    std::fprintf(stderr, "quenwick-launcher-headless: %s\n", answers.error().c_str());
    return 1;
  }
  if (qw::Status watched = qw::platform::watch_termination_signals([](int signal_number) {
        qw::launch::close_game_process(qw::launch::WindowEvent::CloseRequested);
        qw::platform::end_by_signal(signal_number);
      });
      !watched) {
    std::fprintf(stderr, "quenwick-launcher-headless: %s\n", watched.error().c_str());
    return 1;
  }
  qw::base::WorkerPool workers;
  qw::shell::LauncherContext context = qw::shell::launcher_context(workers);
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--manifest-public-key" && i + 1 < argc) {
      context.manifest_public_key = argv[++i];
    } else {
      return usage();
    }
  }
  std::ios::sync_with_stdio(false);
  qw::shell::run_headless_driver(context, std::cin, **answers);
  return 0;
}
