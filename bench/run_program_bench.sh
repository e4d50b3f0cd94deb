#!/usr/bin/env bash
# Times the real program on workload W1: a dovecot mailbox of 1,000 messages
# of about 2 KB and 200 of about 100 KB relayed into an aiosmtpd sink that
# requires AUTH LOGIN, side by side with fetchmail and a minimal relay on the
# same mailbox, each into a fresh sink.
#   program   the tidewell executable started on a data folder that holds a
#             settings file (one account, its own SMTP server with a login),
#             offscreen. Timed from the end of its fixed 10-second start-up
#             delay (the log's "Startup delay finished" line) to the moment
#             the sink has the last message; then it is stopped (SIGTERM).
#   engine    bench/pop_collect: the same collection by the engine alone,
#             without the window; whole run.
#   fetchmail keep, all messages, logging in to the sink; whole run.
#   minimal   bench/min_relay.py, one SMTP connection; whole run.
# Prints the times and program/fetchmail (aim at most 0.1) and
# program/minimal relay (aim at most 2.5).
#   BUILD=build SMALL=1000 LARGE=200 SKIP_FETCHMAIL=1 bench/run_program_bench.sh
# BASELINE=path/to/an/earlier/tidewell times that executable too, in the same
# run, and prints program/baseline.
# PROFILE="perf record -g -o /tmp/tw.perf" runs the program under a profiler.
# ARCHIVE=1 has the program (and the baseline) archive every message into
# the data folder's "archive" folder, and checks that each copy is there.
SINK_USER=${SINK_USER:-bench}
SINK_PASSWORD=${SINK_PASSWORD:-bench-secret}
source "$(dirname "$0")/bench_common.sh"
SMALL=${SMALL:-1000}
LARGE=${LARGE:-200}
TOTAL=$((SMALL + LARGE))

build_program
build_targets pop_collect
echo "filling the mailbox: $SMALL x 2 KB, $LARGE x 100 KB; the sink requires a login"
start_dovecot_mailbox "$SMALL" "$LARGE"

check_count() { # name, count taken
  printf '%-10s %8.3f s  (%s of %s messages)\n' "$1" "$seconds" "$2" "$TOTAL"
  [ "$2" = "$TOTAL" ] || { echo "$1 did not relay every message"; exit 1; }
}

program_run() { # name, executable
  local name=$1 data=$work/$1
  start_sink "$TOTAL"
  local archive=()
  [ -n "${ARCHIVE:-}" ] && archive=(--archive "$data/archive")
  write_settings "$data" --pop-port "$pop_port" --smtp-port "$sink_port" \
    --smtp-user "$SINK_USER" --smtp-password "$SINK_PASSWORD" "${archive[@]}"
  local launched collecting delivered
  launched=$(now)
  PROGRAM=$2 start_program "$data"
  collecting=$(program_collection_starts "$data")
  delivered=$(sink_all_in 900)
  stop_program
  seconds=$(seconds_between "$collecting" "$delivered")
  stop_sink
  check_count "$name" "$sink_count"
  if [ -n "${ARCHIVE:-}" ]; then
    local copies
    copies=$(find "$data/archive" -name '*.eml' | wc -l)
    [ "$copies" = "$TOTAL" ] || { echo "$name archived $copies of $TOTAL messages"; exit 1; }
  fi
  echo "           (start-up to collection: $(seconds_between "$launched" "$collecting") s, the fixed delay included)"
  longest_log_gap "$data/Tidewell.log"
}

# A run far slower than the others shows where it stood still: the longest
# pause between two log lines of the collection (the stamps are whole seconds).
# The close that follows the timed span, which waits for the session in
# steps of five seconds, is not the collection's.
longest_log_gap() { # log file
  tr -d '\r' <"$1" | awk '/Startup delay finished/ { on = 1 } /Waiting for mail process to finish before closing/ { exit }
    on { split($2, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]
    if (seen && s - last > gap) { gap = s - last; where = prev " -> " $0 }
    seen = 1; last = s; prev = $0 }
    END { if (gap >= 3) printf "           (stood still %d s: %s)\n", gap, where }'
}

timed() { # name, command...: the whole run against a fresh sink
  local name=$1; shift
  start_sink
  local start
  start=$(now)
  "$@" >"$work/$name.out" 2>&1 || { echo "$name failed:"; cat "$work/$name.out"; exit 1; }
  seconds=$(seconds_between "$start" "$(now)")
  stop_sink
  check_count "$name" "$sink_count"
}
fetchmail_run() {
  write_fetchmail_rc "$work/fetchmail" "$pop_port" "$sink_port"
  run_fetchmail "$work/fetchmail"
}
engine() {
  "$BUILD/bench/pop_collect" --pop-port "$pop_port" --smtp-port "$sink_port" --work "$work/engine" \
    --smtp-user "$SINK_USER" --smtp-password "$SINK_PASSWORD"
}
minimal() { $PY "$ROOT/bench/min_relay.py" "$pop_port" "$sink_port" alice secret "$SINK_USER" "$SINK_PASSWORD"; }

program_run program "$PROGRAM"; t_program=$seconds
if [ -n "${BASELINE:-}" ]; then
  program_run baseline "$BASELINE"; t_baseline=$seconds
  echo "program / baseline:      $(ratio "$t_program" "$t_baseline")"
fi
timed engine engine; t_engine=$seconds
echo "program / engine:        $(ratio "$t_program" "$t_engine")"
timed minimal minimal; t_minimal=$seconds
echo "program / minimal relay: $(ratio "$t_program" "$t_minimal")  (aim: at most 2.5)"
if [ -z "${SKIP_FETCHMAIL:-}" ]; then
  timed fetchmail fetchmail_run; t_fetchmail=$seconds
  echo "program / fetchmail:     $(ratio "$t_program" "$t_fetchmail")  (aim: at most 0.1)"
fi
