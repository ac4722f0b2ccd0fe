#!/usr/bin/env bash
# Builds the release tree and compares file hashing on a 1 GiB file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup
cmake --preset release -DQW_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target qw_bench_sha256
file=$(mktemp /tmp/qw-bench-XXXXXX)
trap 'rm -f "$file"' EXIT
head -c 1073741824 /dev/urandom >"$file"
build/release/bench/qw_bench_sha256 "$file" "${ROUNDS:-3}"
