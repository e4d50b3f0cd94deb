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
# Needs root (dovecot serves the mailbox as uid 65534) and the test peers'
# packages (scripts/deps.sh).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
SMALL=${SMALL:-1000}
LARGE=${LARGE:-200}
SINK=${SINK:-smtp-sink}
TOTAL=$((SMALL + LARGE))

cmake --build "$BUILD" -j4 --target pop_collect >/dev/null

source "$ROOT/bench/bench_common.sh"
now() { date +%s.%N; }

# dovecot with one user and the filled mailbox.
pop_port=$(free_port)
mkdir -p "$work/mail/alice"
echo "filling the mailbox: $SMALL x 2 KB, $LARGE x 100 KB"
$PY "$ROOT/bench/make_mailbox.py" "$work/mail/alice/Maildir" "$SMALL" "$LARGE"
chown -R 65534:65534 "$work/mail"
start_dovecot "$pop_port" alice

# One fresh sink per client; it reports its count when it ends.
sink_port=
sink_pid=
start_sink() {
  sink_port=$(free_port)
  if [ "$SINK" = smtp-sink ]; then
    /usr/sbin/smtp-sink -u nobody -c "127.0.0.1:$sink_port" 1000 >"$work/sink.out" 2>&1 &
  else
    $PY "$ROOT/bench/count_sink.py" "$sink_port" >"$work/sink.out" 2>&1 &
  fi
  sink_pid=$!
  pids+=("$sink_pid")
  wait_port "$sink_port"
}
stop_sink() { # prints the number of messages the sink took
  kill "$sink_pid"
  wait "$sink_pid" 2>/dev/null || true
  if [ "$SINK" = smtp-sink ]; then
    tr '\r' '\n' <"$work/sink.out" | sed -n 's/.*mesg=\([0-9]*\).*/\1/p' | tail -1
  else
    sed -n 's/^sink: \([0-9]*\) messages.*/\1/p' "$work/sink.out"
  fi
}

run() { # name, command...: runs it against a fresh sink, sets `seconds`
  local name=$1; shift
  start_sink
  local start end
  start=$(now)
  "$@" >"$work/$name.out" 2>&1 || { echo "$name failed:"; cat "$work/$name.out"; exit 1; }
  end=$(now)
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  local taken
  taken=$(stop_sink)
  printf '%-10s %8.3f s  (%s of %s messages)\n' "$name" "$seconds" "$taken" "$TOTAL"
  [ "$taken" = "$TOTAL" ] || { echo "$name did not relay every message"; cat "$work/$name.out"; exit 1; }
}

tidewell() {
  ${PROFILE:-} "$BUILD/bench/pop_collect" --pop-port "$pop_port" --smtp-port "$sink_port" --work "$work/tidewell"
}

fetchmail_run() {
  mkdir -p "$work/fetchmail"
  cat >"$work/fetchmail/rc" <<RC
set no bouncemail
set no syslog
poll 127.0.0.1 service $pop_port protocol pop3 auth password timeout 30
  user "alice" there with password "secret" is "rcpt" here
  sslproto ''
  smtphost 127.0.0.1/$sink_port
  smtpaddress bench.test
  keep
RC
  chmod 600 "$work/fetchmail/rc"
  FETCHMAILHOME="$work/fetchmail" fetchmail -f "$work/fetchmail/rc" --nodetach --all --keep
}

minimal() { $PY "$ROOT/bench/min_relay.py" "$pop_port" "$sink_port"; }

echo "sink: $SINK"
run tidewell tidewell; t_tidewell=$seconds
run minimal minimal; t_minimal=$seconds
run fetchmail fetchmail_run; t_fetchmail=$seconds

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo "tidewell / minimal relay: $(ratio "$t_tidewell" "$t_minimal")  (aim: at most 2)"
echo "tidewell / fetchmail:     $(ratio "$t_tidewell" "$t_fetchmail")  (limit: at most 0.1)"
if awk -v t="$t_tidewell" -v f="$t_fetchmail" 'BEGIN { exit !(t * 10 > f) }'; then
  echo "FAIL: Tidewell took more than a tenth of fetchmail's time"
  exit 1
fi
