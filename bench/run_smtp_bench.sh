#!/usr/bin/env bash
# Relays 1,000 small messages and one 50 MB message through SendMail to
# Postfix's smtp-sink on a free loopback port, under /usr/bin/time -v. Prints
# messages per second and the peak memory, and fails when the peak memory
# reaches twice the large message's size.
#   BUILD=build SMALL=1000 LARGE_MB=50 bench/run_smtp_bench.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
SMALL=${SMALL:-1000}
LARGE_MB=${LARGE_MB:-50}
BENCH=$BUILD/bench/smtp_relay

cmake --build "$BUILD" -j4 --target smtp_relay >/dev/null

work=$(mktemp -d)
sink_pid=
cleanup() {
  if [ -n "$sink_pid" ]; then
    kill "$sink_pid" 2>/dev/null || true
    wait "$sink_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(-u nobody)
# No dump folder: the sink reads and discards, so only the client is measured.
/usr/sbin/smtp-sink "${as_user[@]}" "127.0.0.1:$port" 100 >/dev/null &
sink_pid=$!
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

/usr/bin/time -v -o "$work/time.txt" "$BENCH" --port "$port" --small "$SMALL" --large-mb "$LARGE_MB" --work "$work/run"

peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
echo "peak memory: $((peak_kb / 1024)) MB (${peak_kb} kB)"
if [ "$LARGE_MB" -gt 0 ]; then
  limit_kb=$((2 * LARGE_MB * 1024))
  if [ "$peak_kb" -ge "$limit_kb" ]; then
    echo "FAIL: peak memory is not below twice the message size ($((limit_kb / 1024)) MB)"
    exit 1
  fi
  echo "OK: below twice the message size ($((limit_kb / 1024)) MB)"
fi
