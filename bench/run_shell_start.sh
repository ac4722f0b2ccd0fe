#!/usr/bin/env bash
# Start-up of the real window against a bare web view: time from process start
# to the first full paint (median of RUNS interleaved pairs of starts), their
# ratio, and the resident memory of each program and its web processes. Builds
# a release tree of the window test build and the bare web view in
# build/bench-shell and runs every start under one virtual X display and a
# session bus that starts no services. QW_WEB_COMPOSITING passes through to the
# launcher, so one policy can be measured against another.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup
cmake -S . -B build/bench-shell -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQW_BUILD_TESTS=OFF \
  -DQW_BUILD_BENCH=ON -DQW_SHELL_TEST_BUILD=ON >/dev/null
cmake --build build/bench-shell --target quenwick-launcher qw_bench_bare_web_view
exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
  dbus-run-session --config-file="$PWD/tests/support/session-bus/session.conf" -- \
  python3 bench/shell_start.py build/bench-shell/src/main/quenwick-launcher \
  build/bench-shell/bench/qw_bench_bare_web_view "${RUNS:-7}"
