#!/usr/bin/env bash
# Builds the release tree and times the headless launcher's fetch_manifest of
# a signed file manifest from a local path, and load_launcher_state with an
# installed.json of as many files, against Python's json.load of the same
# files, with the peak memory of each. FILES lists the sizes (10,000 and
# 100,000 files); ROUNDS runs of each (3), the best time and the highest peak.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup
cmake --preset release -DQW_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target quenwick-launcher-headless qw_sign_manifest
headless=$PWD/build/release/src/main/quenwick-launcher-headless
signer=$PWD/build/release/bench/qw_sign_manifest
# The public half of the test key the signer uses.
test_public_key="+0eBiNuDJ1VFHejS7e0FhnNdvl3dIhvWNVRsKYH34UE="
work=$(mktemp -d "${TMPDIR:-/tmp}/qw-bench-records-XXXXXX")
trap 'rm -rf "$work"' EXIT

for files in ${FILES:-10000 100000}; do
  rm -rf "${work:?}"/*
  python3 bench/records.py prepare "$work" "$files" "$signer"
  echo "== $files files"
  python3 bench/records.py measure "$work" "$headless" "$test_public_key" "${ROUNDS:-3}"
done
