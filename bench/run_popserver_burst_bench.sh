#!/usr/bin/env bash
# The real program's local POP3 server against logins that are abandoned or
# looped. The tidewell executable runs on a data folder with the POP server
# on (settings store in the data folder's config, the password set with
# --set-pop-server-password: the real hash), offscreen, session windows off
# (a window per connection would measure the windows). For each executable:
# - a burst of BURST connections that send USER and a wrong PASS and close at
#   once, then a right login, timed (bench/pop_login_burst.py; given up after
#   WAIT_S seconds, default 120); the
#   program's memory (VmRSS) before the burst and AFTER_S seconds after it;
# - FLOODS: for each count, that many connections loop wrong passwords and
#   wait for each answer for SECONDS_, and a right login halfway through is
#   timed (bench/pop_login_load.py wrong).
# BASELINE=path/to/an/earlier/tidewell runs that executable first, in the
# same run, for before and after side by side.
#   BASELINE=/tmp/tidewell-main BURST=2500 FLOODS="10 40 100" bench/run_popserver_burst_bench.sh
source "$(dirname "$0")/bench_common.sh"
BURST=${BURST:-2500}
AFTER_S=${AFTER_S:-60}
FLOODS=${FLOODS:-10 40 100}
SECONDS_=${SECONDS_:-20}

build_program
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$program_pid/status"; }

# Starts the executable on a fresh data folder with its POP server on; sets port.
serve() { # name, executable
  local data=$work/$1
  port=$(free_port)
  mkdir -p "$data/config/Orvane" "$data/Messages/alice"
  printf 'Subject: one\r\n\r\nbody\r\n' >"$data/Messages/alice/1.eml"
  printf '[POP%%20Server]\nEnabled=true\nPort=%s\nUser=alice\nShowSessions=false\n' "$port" \
    >"$data/config/Orvane/Tidewell.conf"
  echo secret | TIDEWELL_DATA_DIR="$data" XDG_CONFIG_HOME="$data/config" QT_QPA_PLATFORM=offscreen \
    "$2" --set-pop-server-password 2>/dev/null
  # The account collects from a port where nothing listens: no collection.
  write_settings "$data" --pop-port "$(free_port)" --smtp-port "$(free_port)"
  PROGRAM=$2 start_program "$data"
  wait_port "$port"
  await_line "$data/Tidewell.log" 'Startup delay finished' 60 >/dev/null
  sleep 3 # the start-up's collection attempt over
}

run_one() { # name, executable
  echo "== $1 ($2)"
  serve "$1" "$2"
  local before after
  before=$(rss_kb)
  $PY "$ROOT/bench/pop_login_burst.py" "$port" alice secret "$BURST" "${WAIT_S:-120}"
  sleep "$AFTER_S"
  after=$(rss_kb)
  echo "memory (VmRSS): $((before / 1024)) MB before the burst, $((after / 1024)) MB ${AFTER_S} s after it"
  stop_program
  for n in $FLOODS; do
    serve "$1-$n" "$2"
    printf '%3d looping wrong-password clients: ' "$n"
    $PY "$ROOT/bench/pop_login_load.py" "$port" alice secret wrong "$n" "$SECONDS_"
    stop_program
  done
}

[ -z "${BASELINE:-}" ] || run_one baseline "$BASELINE"
run_one program "$PROGRAM"
