#!/usr/bin/env bash
# The long interruption soak: builds the driver and the soak under ASan+UBSan and
# runs 20 killed updates per road (60 in all). Extra options go to the soak,
# e.g. --seed S to replay, --runs N, --road per-file, --scale 2.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup
cmake --preset asan >/dev/null
cmake --build --preset asan --target qw_install_soak
exec build/asan/tests/soak/qw_install_soak --runs 20 "$@"
