#!/usr/bin/env bash
# The local POP3 server under load, on two cores (taskset -c 0,1), the server
# and its clients alike:
# - wrong passwords: LOOPERS connections loop wrong passwords against the
#   real hash (600,000 rounds) for SECONDS; another session's NOOP times and
#   the longest gap of a 100 ms timer on the serving thread (as the
#   collection's is).
# - logins to a large maildrop: MAILDROP_MB of LF files (200 KB each); a
#   session's NOOP times while another logs in ROUNDS times (the first login
#   counts the maildrop, the others find it unchanged).
# Run by hand, not by CTest:
#   BUILD=build LOOPERS=40 SECONDS_=20 MAILDROP_MB=400 ROUNDS=3 bench/run_popserver_load_bench.sh
source "$(dirname "$0")/bench_common.sh"
LOOPERS=${LOOPERS:-40}
SECONDS_=${SECONDS_:-20}
MAILDROP_MB=${MAILDROP_MB:-400}
ROUNDS=${ROUNDS:-3}
CORES=${CORES:-0,1}

build_targets pop_serve

serve() { # rounds; starts pop_serve on $port with its timer, input from fd 5
  port=$(free_port)
  mkfifo "$work/in"
  taskset -c "$CORES" "$BUILD/bench/pop_serve" --port "$port" --root "$work/eml" --user alice --password secret \
    --rounds "$1" --timer-ms 100 <"$work/in" >"$work/out" &
  serve_pid=$!
  bench_pids+=("$serve_pid")
  exec 5>"$work/in"
  wait_port "$port"
}
stop_serving() {
  exec 5>&-
  kill "$serve_pid"
  wait "$serve_pid" 2>/dev/null || true
  rm -f "$work/in"
}

mkdir -p "$work/eml/alice"
echo "== $LOOPERS connections looping wrong passwords for ${SECONDS_} s, cores $CORES"
serve 600000
echo >&5 # the timer's gap counts from here
taskset -c "$CORES" $PY "$ROOT/bench/pop_login_load.py" "$port" alice secret wrong "$LOOPERS" "$SECONDS_"
echo >&5
sleep 0.5
tail -n 1 "$work/out"
stop_serving

echo "== logins to ${MAILDROP_MB} MB of LF files, cores $CORES"
$PY - "$work/eml/alice" "$MAILDROP_MB" <<'PYEOF'
import os, sys
folder, mb = sys.argv[1], int(sys.argv[2])
line = b"x" * 76 + b"\n"
body = b"Subject: load\n\n" + line * (200 * 1024 // len(line))
for i in range(mb * 1024 // 200):
    with open(os.path.join(folder, "m%05d.eml" % i), "wb") as f:
        f.write(body)
PYEOF
sleep 2.5 # a count is kept only for files some seconds old
serve 1000
taskset -c "$CORES" $PY "$ROOT/bench/pop_login_load.py" "$port" alice secret login "$ROUNDS"
stop_serving
