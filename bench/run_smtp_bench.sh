#!/usr/bin/env bash
# Relays 1,000 small messages and one 50 MB message through SendMail to
# Postfix's smtp-sink on a free loopback port, under /usr/bin/time -v. Prints
# messages per second and the peak memory, and fails when the peak memory
# reaches twice the large message's size.
#   BUILD=build SMALL=1000 LARGE_MB=50 bench/run_smtp_bench.sh
SINK=smtp-sink
source "$(dirname "$0")/bench_common.sh"
SMALL=${SMALL:-1000}
LARGE_MB=${LARGE_MB:-50}

build_targets smtp_relay
# No dump folder: the sink reads and discards, so only the client is measured.
start_sink

/usr/bin/time -v -o "$work/time.txt" "$BUILD/bench/smtp_relay" --port "$sink_port" --small "$SMALL" --large-mb "$LARGE_MB" --work "$work/run"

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
