#!/usr/bin/env bash
# Builds the release tree and times finishing a 200 MiB download cut at
# half-way (a killed run), on the package road and the per-file road, before
# (a fresh download of the whole) and after (the resume from the half kept),
# against Debian's nginx on 127.0.0.1: once as fast as loopback goes, once
# through nginx's limit_rate (RATE, default 50m: 50 MiB/s, a fast home line).
# Needs about 1 GiB free under ${TMPDIR:-/tmp}.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup
cmake --preset release -DQW_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target qw_bench_resume
bench=$PWD/build/release/bench/qw_bench_resume
work=$(mktemp -d "${TMPDIR:-/tmp}/qw-bench-resume-XXXXXX")
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
unset http_proxy https_proxy ALL_PROXY all_proxy

bytes=$((200 * 1024 * 1024))
mkdir -p "$work/www/full" "$work/temp"
head -c "$bytes" /dev/urandom >"$work/www/full/client.bin"
mkdir -p "$work/www/limited"
ln "$work/www/full/client.bin" "$work/www/limited/client.bin"
sha=$(sha256sum "$work/www/full/client.bin" | cut -d' ' -f1)

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  types { }
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /limited/ { limit_rate ${RATE:-50m}; }
  }
}
EOF
/usr/sbin/nginx -p "$work/" -e "$work/error.log" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 200); do
  if [ "$(cat "$work/nginx.pid" 2>/dev/null)" = "$nginx_pid" ]; then break; fi
  sleep 0.05
done
if [ "$(cat "$work/nginx.pid" 2>/dev/null)" != "$nginx_pid" ]; then
  echo "nginx did not start:" >&2
  cat "$work/error.log" >&2
  exit 1
fi

"$bench" "http://127.0.0.1:$port/full/" client.bin "$sha" "$bytes" "$work/run" "${ROUNDS:-3}"
"$bench" "http://127.0.0.1:$port/limited/" client.bin "$sha" "$bytes" "$work/run" "${ROUNDS:-3}"
