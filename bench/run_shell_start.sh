#!/usr/bin/env bash
# Start-up of the real window: time from process start to the page's first
# full paint of the launcher screen (median of RUNS starts), and the resident
# memory of the program and its web processes at that moment. Builds a
# release tree of the window test build in build/bench-shell and runs every
# start under one virtual X display and a session bus that starts no services.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup
cmake -S . -B build/bench-shell -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQW_BUILD_TESTS=OFF \
  -DQW_BUILD_BENCH=OFF -DQW_SHELL_TEST_BUILD=ON >/dev/null
cmake --build build/bench-shell --target quenwick-launcher
exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
  dbus-run-session --config-file="$PWD/tests/support/session-bus/session.conf" -- \
  python3 bench/shell_start.py build/bench-shell/src/main/quenwick-launcher "${RUNS:-7}"
