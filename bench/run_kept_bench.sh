#!/usr/bin/env bash
# A pass over a mailbox that keeps its mail, across a slow link: dovecot holds
# 1,000 messages of about 2 KB that the client delivered on an earlier pass,
# and nothing new. The program and fetchmail each make one pass through
# bench/delay_proxy.py (20 ms each way on loopback), each timed at the proxy
# from the POP3 connection's first byte to its close.
#   program   the tidewell executable on a data folder; a first pass straight
#             to dovecot delivers every message, then the program is started
#             again with the account pointing at the proxy, and stopped
#             (SIGTERM) once the proxy has seen its connection close.
#   fetchmail keep and uidl; a first pass straight to dovecot (delivering to
#             a pipe) fills its id file, then one pass through the proxy.
# Prints both times and program/fetchmail (aim at most 2).
#   BUILD=build MESSAGES=1000 DELAY_MS=20 bench/run_kept_bench.sh
source "$(dirname "$0")/bench_common.sh"
MESSAGES=${MESSAGES:-1000}
DELAY_MS=${DELAY_MS:-20}

build_program
echo "filling the mailbox: $MESSAGES x 2 KB; proxy delay $DELAY_MS ms each way"
start_dovecot_mailbox "$MESSAGES" 0

proxy_port=$(free_port)
proxy_out=$work/proxy.out
$PY "$ROOT/bench/delay_proxy.py" "$proxy_port" "$pop_port" --delay-ms "$DELAY_MS" >"$proxy_out" 2>&1 &
bench_pids+=($!)
wait_port "$proxy_port"
# The proxy's time for the N-th POP3 pass, once its connection has closed. A
# pass sends commands; the probes that see whether a port listens send none.
proxy_pass_seconds() { # n, timeout seconds
  local line
  line=$(timeout "$2" tail -n +1 -F "$proxy_out" 2>/dev/null |
    grep -E -m"$1" --line-buffered '^connection [0-9]+: .* [1-9][0-9]* bytes up' | tail -1) || true
  [ -n "$line" ] || { echo "no POP3 pass $1 through the proxy" >&2; return 1; }
  echo "$line" | awk '{ print $3 }'
}

# The program: deliver everything, then one kept pass through the proxy.
data=$work/program
start_sink "$MESSAGES"
write_settings "$data" --pop-port "$pop_port" --smtp-port "$sink_port"
start_program "$data"
sink_all_in 900 >/dev/null
# The last id is recorded after its delivery: stop once the session has ended.
await_line "$data/Tidewell.log" 'closing connection' 60 >/dev/null
stop_program
stop_sink
[ "$sink_count" = "$MESSAGES" ] || { echo "the program's first pass delivered $sink_count of $MESSAGES"; exit 1; }

start_sink
write_settings "$data" --pop-port "$proxy_port" --smtp-port "$sink_port"
start_program "$data"
t_program=$(proxy_pass_seconds 1 900)
stop_program
stop_sink
[ "$sink_count" = 0 ] || { echo "the program's kept pass delivered $sink_count messages"; exit 1; }
printf '%-10s %8.3f s  (kept pass through the proxy)\n' program "$t_program"

# fetchmail: fill its id file, then one pass through the proxy.
start_sink
write_fetchmail_rc "$work/fetchmail" "$pop_port" "$sink_port" uidl 'mda "cat >/dev/null"'
run_fetchmail_new "$work/fetchmail" >"$work/fetchmail-first.out" 2>&1 || {
  echo "fetchmail's first pass failed:"; cat "$work/fetchmail-first.out"; exit 1; }
write_fetchmail_rc "$work/fetchmail" "$proxy_port" "$sink_port" uidl
status=0
run_fetchmail_new "$work/fetchmail" >"$work/fetchmail.out" 2>&1 || status=$?
# Exit status 1: no new mail, which is what a kept pass finds.
[ "$status" -le 1 ] || { echo "fetchmail's kept pass failed:"; cat "$work/fetchmail.out"; exit 1; }
t_fetchmail=$(proxy_pass_seconds 2 60)
stop_sink
[ "$sink_count" = 0 ] || { echo "fetchmail's kept pass delivered $sink_count messages"; exit 1; }
printf '%-10s %8.3f s  (kept pass through the proxy)\n' fetchmail "$t_fetchmail"

echo "program / fetchmail: $(ratio "$t_program" "$t_fetchmail")  (aim: at most 2)"
