# Sourced by every benchmark script: a scratch folder whose processes end with
# the script, free loopback ports, and the peers the scripts share, each on
# 127.0.0.1 only: dovecot, the SMTP sinks (aiosmtpd or smtp-sink), fetchmail,
# and the program itself started on a data folder as a user runs it.
# dovecot needs root (it serves mail as uid 65534); every peer comes from the
# packages scripts/test installs.
set -euo pipefail
shopt -s inherit_errexit
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
PY=/usr/bin/python3 # Debian's interpreter: the one on PATH may lack aiosmtpd

work=$(mktemp -d)
chmod 755 "$work" # dovecot's uid 65534 reads below it
bench_pids=()
bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap bench_cleanup EXIT

# Builds the named targets of the project's build.
build_targets() { # target...
  local target
  for target in "$@"; do
    cmake --build "$BUILD" -j"${TW_JOBS:-3}" --target "$target" >/dev/null
  done
}

# A port the system picks: the program's settings hold the full port range.
free_port() {
  $PY - <<'PYEOF'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
PYEOF
}
wait_port() {
  local _
  for _ in $(seq 400); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.025
  done
  echo "nothing listens on port $1" >&2
  return 1
}
now() { date +%s.%N; }
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Waits until FILE holds a line that matches the extended regular expression,
# reading the file as it grows (no polling), and prints that line.
await_line() { # file, pattern, timeout seconds
  touch "$1"
  local line
  # tail ends by SIGPIPE once grep has its line: only grep's line counts.
  line=$(timeout "${3:-600}" tail -n +1 -F "$1" 2>/dev/null | grep -E -m1 --line-buffered -- "$2") || true
  [ -n "$line" ] || { echo "gave up waiting for /$2/ in $1" >&2; return 1; }
  printf '%s\n' "$line"
}

# dovecot on 127.0.0.1:PORT for the users named (password "secret", maildir
# in $work/mail/NAME/Maildir, owned by uid 65534); waits until it listens and
# sets dovecot_pid.
start_dovecot() { # port, user names...
  local port=$1 user; shift
  mkdir -p "$work/dovecot/run" "$work/dovecot/state"
  : >"$work/dovecot/users"
  for user in "$@"; do
    echo "$user:{PLAIN}secret:65534:65534::$work/mail/$user" >>"$work/dovecot/users"
  done
  cat >"$work/dovecot/dovecot.conf" <<CONF
base_dir = $work/dovecot/run
state_dir = $work/dovecot/state
log_path = $work/dovecot/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $work/dovecot/users
}
userdb {
  driver = passwd-file
  args = username_format=%u $work/dovecot/users
}
mail_location = maildir:~/Maildir
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $port
  }
}
CONF
  /usr/sbin/dovecot -F -c "$work/dovecot/dovecot.conf" &
  dovecot_pid=$!
  bench_pids+=("$dovecot_pid")
  wait_port "$port"
}

# dovecot serving user alice a mailbox of SMALL messages of about 2 KB, LARGE
# of about 100 KB and, with HUGE_MB, one message of that many megabytes; sets
# pop_port and mailbox_dir.
start_dovecot_mailbox() { # small, large, [huge MB]
  pop_port=$(free_port)
  mailbox_dir=$work/mail/alice/Maildir
  $PY "$ROOT/bench/make_mailbox.py" "$mailbox_dir" "$1" "$2" "${3:-0}"
  chown -R 65534:65534 "$work/mail"
  start_dovecot "$pop_port" alice
}

# One fresh sink per client. SINK=aiosmtpd (default) is bench/count_sink.py,
# SINK=smtp-sink Postfix's smtp-sink. SINK_USER and SINK_PASSWORD make the
# aiosmtpd sink require a login; with an expected count it prints
# "all N messages at T" when the N-th message is in. Sets sink_port, sink_out.
SINK=${SINK:-aiosmtpd}
SINK_USER=${SINK_USER:-}
SINK_PASSWORD=${SINK_PASSWORD:-}
sink_pid=
start_sink() { # [expected count]
  sink_port=$(free_port)
  sink_out=$work/sink.$sink_port.out
  if [ "$SINK" = smtp-sink ]; then
    local as_user=() # root must name the user it runs as
    [ "$(id -u)" -ne 0 ] || as_user=(-u nobody)
    /usr/sbin/smtp-sink "${as_user[@]}" -c "127.0.0.1:$sink_port" 1000 >"$sink_out" 2>&1 &
  else
    local auth=()
    [ -z "$SINK_USER" ] || auth=(--user "$SINK_USER" --password "$SINK_PASSWORD")
    $PY "$ROOT/bench/count_sink.py" "$sink_port" "${auth[@]}" --expect "${1:-0}" >"$sink_out" 2>&1 &
  fi
  sink_pid=$!
  bench_pids+=("$sink_pid")
  wait_port "$sink_port"
}
stop_sink() { # sets sink_count: the number of messages the sink took
  kill "$sink_pid"
  wait "$sink_pid" 2>/dev/null || true
  if [ "$SINK" = smtp-sink ]; then
    sink_count=$(tr '\r' '\n' <"$sink_out" | sed -n 's/.*mesg=\([0-9]*\).*/\1/p' | tail -1)
  else
    sink_count=$(sed -n 's/^sink: \([0-9]*\) messages.*/\1/p' "$sink_out")
  fi
}
# The time at which the aiosmtpd sink took its expected count.
sink_all_in() { # timeout seconds
  await_line "$sink_out" '^all [0-9]+ messages at ' "${1:-600}" | awk '{ print $NF }'
}

# fetchmail's run-control file in DIR: the mailbox on POP_PORT into the sink on
# SMTP_PORT, keeping the mail; it logs in to the sink when SINK_USER is set.
# SERVER_OPTIONS (e.g. "uidl") go on the poll line, further arguments are user
# option lines (e.g. an mda).
write_fetchmail_rc() { # dir, pop port, smtp port, [server options, [user option lines...]]
  local dir=$1 pport=$2 sport=$3 server=${4:-}; shift 3; [ $# -eq 0 ] || shift
  [ -z "$SINK_USER" ] || server="$server esmtpname \"$SINK_USER\" esmtppassword \"$SINK_PASSWORD\""
  mkdir -p "$dir"
  {
    echo "set no bouncemail"
    echo "set no syslog"
    echo "poll 127.0.0.1 service $pport protocol pop3 auth password timeout 30 $server"
    echo "  user \"alice\" there with password \"secret\" is \"rcpt\" here"
    echo "  sslproto ''"
    echo "  smtphost 127.0.0.1/$sport"
    echo "  smtpaddress bench.test"
    echo "  keep"
    local line
    for line in "$@"; do echo "  $line"; done
  } >"$dir/rc"
  chmod 600 "$dir/rc"
}
run_fetchmail() { # dir: one pass over every message (--all) as the rc says
  FETCHMAILHOME="$1" fetchmail -f "$1/rc" --nodetach --all
}
run_fetchmail_new() { # dir: one pass over the messages it has not seen
  FETCHMAILHOME="$1" fetchmail -f "$1/rc" --nodetach
}

# The program: the real executable on a data folder that holds a settings
# file, offscreen, with its own settings store. Sets program_pid. PROGRAM
# names another executable (e.g. a copy of an earlier build to compare with).
PROGRAM=${PROGRAM:-}
build_program() {
  [ -z "$PROGRAM" ] || return 0
  build_targets tidewell
  PROGRAM=$BUILD/tidewell
}
write_settings() { # data dir, write_settings.py options...
  local data=$1; shift
  mkdir -p "$data"
  $PY "$ROOT/bench/write_settings.py" "$data/POPTransfer.ini" "$@"
}
start_program() { # data dir
  mkdir -p "$1/config" "$1/runtime"
  chmod 700 "$1/runtime"
  TIDEWELL_DATA_DIR="$1" XDG_CONFIG_HOME="$1/config" XDG_RUNTIME_DIR="$1/runtime" QT_QPA_PLATFORM=offscreen \
    ${PROFILE:-} "$PROGRAM" >"$1/program.out" 2>&1 &
  program_pid=$!
  bench_pids+=("$program_pid")
}
# The moment the collection begins: the program's start-up delay ends.
program_collection_starts() { # data dir
  await_line "$1/Tidewell.log" 'Startup delay finished' 60 >/dev/null
  now
}
stop_program() {
  # Under PROFILE the program is the wrapper's child: the wrapper then ends
  # by itself, writing what it measured.
  local target=$program_pid
  [ -z "${PROFILE:-}" ] || target=$(pgrep -P "$program_pid" | head -1)
  kill -TERM "${target:-$program_pid}" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
}
