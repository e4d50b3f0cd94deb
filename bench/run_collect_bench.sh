#!/usr/bin/env bash
# Times one collection of a dovecot mailbox (1,000 messages of about 2 KB and
# 200 of about 100 KB) into the same SMTP sink by three clients, side by side:
#   tidewell  one TransferAllPOP of the engine (pop_collect), one SMTP
#             connection per message, as the program collects;
#   fetchmail Debian's fetchmail, keep, the same mailbox;
#   minimal   one script that RETRs each message and sends it on one SMTP
#             connection: the servers' own cost.
# Prints the three times and the ratios; exits non-zero when a client did not
# relay every message or Tidewell takes more than a tenth of fetchmail's time.
#   BUILD=build SMALL=1000 LARGE=200 SINK=smtp-sink|aiosmtpd bench/run_collect_bench.sh
# The sink is Postfix's smtp-sink unless SINK=aiosmtpd (bench/count_sink.py);
# either way one fresh sink per client, discarding what it takes.
# PROFILE="perf record -g -o /tmp/tw.perf" runs Tidewell's collection under a profiler.
# bench/run_program_bench.sh times the real program the same way.
SINK=${SINK:-smtp-sink}
source "$(dirname "$0")/bench_common.sh"
SMALL=${SMALL:-1000}
LARGE=${LARGE:-200}
TOTAL=$((SMALL + LARGE))

build_targets pop_collect

echo "filling the mailbox: $SMALL x 2 KB, $LARGE x 100 KB"
start_dovecot_mailbox "$SMALL" "$LARGE"

run() { # name, command...: runs it against a fresh sink, sets `seconds`
  local name=$1; shift
  start_sink
  local start end
  start=$(now)
  "$@" >"$work/$name.out" 2>&1 || { echo "$name failed:"; cat "$work/$name.out"; exit 1; }
  end=$(now)
  seconds=$(seconds_between "$start" "$end")
  stop_sink
  local taken=$sink_count
  printf '%-10s %8.3f s  (%s of %s messages)\n' "$name" "$seconds" "$taken" "$TOTAL"
  [ "$taken" = "$TOTAL" ] || { echo "$name did not relay every message"; cat "$work/$name.out"; exit 1; }
}

tidewell() {
  ${PROFILE:-} "$BUILD/bench/pop_collect" --pop-port "$pop_port" --smtp-port "$sink_port" --work "$work/tidewell"
}
fetchmail_run() {
  write_fetchmail_rc "$work/fetchmail" "$pop_port" "$sink_port"
  run_fetchmail "$work/fetchmail"
}
minimal() { $PY "$ROOT/bench/min_relay.py" "$pop_port" "$sink_port"; }

echo "sink: $SINK"
run tidewell tidewell; t_tidewell=$seconds
run minimal minimal; t_minimal=$seconds
run fetchmail fetchmail_run; t_fetchmail=$seconds

echo "tidewell / minimal relay: $(ratio "$t_tidewell" "$t_minimal")  (aim: at most 2)"
echo "tidewell / fetchmail:     $(ratio "$t_tidewell" "$t_fetchmail")  (limit: at most 0.1)"
if awk -v t="$t_tidewell" -v f="$t_fetchmail" 'BEGIN { exit !(t * 10 > f) }'; then
  echo "FAIL: Tidewell took more than a tenth of fetchmail's time"
  exit 1
fi
