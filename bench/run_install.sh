#!/usr/bin/env bash
# Builds the release tree and compares archive extraction with unzip (1 GiB,
# 10,000 deflate files) and the cached download with curl + openssl (1 GiB
# from a loopback server). Needs about 4 GiB free under ${TMPDIR:-/tmp}.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup
cmake --preset release -DQW_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target qw_bench_install
bench=build/release/bench/qw_bench_install
work=$(mktemp -d "${TMPDIR:-/tmp}/qw-bench-install-XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
unset http_proxy https_proxy ALL_PROXY all_proxy

# 10,000 files of 105 KiB (1 GiB in all) of Base64 text: deflate takes it to about three quarters.
python3 - "$work/client" <<'PY'
import base64, os, sys
root = sys.argv[1]
for i in range(10000):
    folder = os.path.join(root, f"data{i // 500:02d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"file{i:05d}.bin"), "wb") as out:
        out.write(base64.b64encode(os.urandom(80640))[:107374])
PY
(cd "$work/client" && zip -q -r -1 "$work/client.zip" .)
rm -rf "$work/client"
"$bench" extract "$work/client.zip" "$work/extract" "${ROUNDS:-3}"
rm -rf "$work/extract"

head -c 1073741824 /dev/urandom >"$work/package.bin"
sha=$(sha256sum "$work/package.bin" | cut -d' ' -f1)
coproc SERVER { exec "$bench" serve "$work/package.bin"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
"$bench" download "http://127.0.0.1:$port/package.zip" "$sha" "$work/download" "${ROUNDS:-3}"
