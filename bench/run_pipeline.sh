#!/usr/bin/env bash
# Builds the release tree and compares the per-file update with curl's
# parallel download (5,000 files of 20 KiB and 20 of 20 MiB from a loopback
# server), its up-to-date re-run and inspect_client (10,000 files, 1 GiB)
# with openssl's hashing. Needs about 4 GiB free under ${TMPDIR:-/tmp}.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup
cmake --preset release -DQW_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target qw_bench_pipeline
bench=$PWD/build/release/bench/qw_bench_pipeline
work=$(mktemp -d "${TMPDIR:-/tmp}/qw-bench-pipeline-XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
unset http_proxy https_proxy ALL_PROXY all_proxy

python3 - "$work/source" "$work/client" <<'PY'
import os, sys
source, client = sys.argv[1], sys.argv[2]
def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(os.urandom(size))
for i in range(5000):
    write(os.path.join(source, f"data{i // 250:02d}", f"small{i:04d}.bin"), 20 * 1024)
for i in range(20):
    write(os.path.join(source, "packs", f"large{i:02d}.pak"), 20 * 1024 * 1024)
for i in range(10000):
    write(os.path.join(client, f"data{i // 500:02d}", f"file{i:05d}.bin"), 107374)
PY

coproc SERVER { exec "$bench" serve "$work/source"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
"$bench" update "http://127.0.0.1:$port/" "$work/source" "$work/update" "${ROUNDS:-3}"
"$bench" inspect "$work/client" "$work/inspect" "${ROUNDS:-3}"
