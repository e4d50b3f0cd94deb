#!/usr/bin/env bash
# The local POP3 server against dovecot serving the same messages: RETR of
# one 50 MB message and LIST of a 10,000-message maildrop, each timed from
# the client (best of REPEAT) with the serving process's peak memory (VmHWM)
# and its CPU time per command. Tidewell's side is pop_serve (the server
# alone, without the window); dovecot's is the pop3 process it starts for
# the connection. Run by hand, not by CTest:
#   BUILD=build LARGE_MB=50 MANY=10000 REPEAT=3 bench/run_popserver_bench.sh
# Needs root (dovecot serves mail as uid 65534) and the packages that
# scripts/test installs.
source "$(dirname "$0")/bench_common.sh"
LARGE_MB=${LARGE_MB:-50}
MANY=${MANY:-10000}
REPEAT=${REPEAT:-3}

build_targets pop_serve

echo "making the messages: 1 x ${LARGE_MB} MB, ${MANY} x 2 KB"
$PY "$ROOT/bench/make_maildrop.py" "$work/eml/big" "$work/mail/big/Maildir" 1 $((LARGE_MB * 1024 * 1024))
$PY "$ROOT/bench/make_maildrop.py" "$work/eml/many" "$work/mail/many/Maildir" "$MANY" 2048
chown -R 65534:65534 "$work/mail"

dovecot_port=$(free_port)
start_dovecot "$dovecot_port" big many

run_tidewell() { # user mode
  local port
  port=$(free_port)
  "$BUILD/bench/pop_serve" --port "$port" --root "$work/eml" --user "$1" --password secret &
  local pid=$!
  bench_pids+=("$pid")
  wait_port "$port"
  $PY "$ROOT/bench/pop_bench_client.py" "$port" "$1" secret "$2" "$pid" "$REPEAT"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
run_dovecot() { # user mode
  # A first session lets dovecot build its index, as it would after delivery.
  $PY "$ROOT/bench/pop_bench_client.py" "$dovecot_port" "$1" secret list "dovecot:$dovecot_pid" 1 >/dev/null
  $PY "$ROOT/bench/pop_bench_client.py" "$dovecot_port" "$1" secret "$2" "dovecot:$dovecot_pid" "$REPEAT"
}

echo "== RETR of one ${LARGE_MB} MB message"
printf 'tidewell  '; run_tidewell big retr
printf 'dovecot   '; run_dovecot big retr
echo "== LIST of ${MANY} messages"
printf 'tidewell  '; run_tidewell many list
printf 'dovecot   '; run_dovecot many list
