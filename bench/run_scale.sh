#!/usr/bin/env bash
# Builds the release tree and runs file manifests of 10,000 and 100,000 files
# of 100 B through quenwick-launcher-headless against cp, sha256sum and
# Python's json.load in the same run (bench/scale_bench.py says what each row
# does), then prints the four ratios that have goals side by side for the
# largest count, with their goals, the peaks and the machine's load. COUNTS
# overrides the sizes, ROUNDS (3) the rounds. Needs about 2 GiB free under
# ${TMPDIR:-/tmp}.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup
# The signer lives with the test support, so this tree builds the tests' targets too (only these two are built).
cmake --preset release -DQW_BUILD_BENCH=ON -DQW_BUILD_TESTS=ON >/dev/null
cmake --build --preset release --target quenwick-launcher-headless qw_sign_manifest qw_bench_file_steps
key=$(sed -n 's/.*kTestManifestPublicKey = "\(.*\)";/\1/p' tests/support/test_signing_key.hpp)
work=$(mktemp -d "${TMPDIR:-/tmp}/qw-bench-scale-XXXXXX")
trap 'rm -rf "$work"' EXIT
unset http_proxy https_proxy ALL_PROXY all_proxy
FILE_STEPS=build/release/bench/qw_bench_file_steps python3 bench/scale_bench.py build/release/src/main/quenwick-launcher-headless \
  build/release/tests/support/qw_sign_manifest "$key" "$work" ${COUNTS:-10000 100000}
