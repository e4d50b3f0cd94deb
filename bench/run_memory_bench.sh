#!/usr/bin/env bash
# The program's peak memory above idle for one large message with every
# option on: the header validity check, the archive and an SMTP login. The
# tidewell executable runs on a data folder, offscreen; its idle peak
# (VmHWM of /proc/PID/status) is read during the start-up delay, its peak
# again once the sink has the message.
# Prints both, the difference and the difference / message size (aim at most 2).
#   BUILD=build SIZE_MB=50 bench/run_memory_bench.sh
SINK_USER=${SINK_USER:-bench}
SINK_PASSWORD=${SINK_PASSWORD:-bench-secret}
source "$(dirname "$0")/bench_common.sh"
SIZE_MB=${SIZE_MB:-50}

build_program
echo "filling the mailbox: one message of $SIZE_MB MB"
start_dovecot_mailbox 0 0 "$SIZE_MB"
size_bytes=$(find "$mailbox_dir/new" -type f -printf '%s\n')

peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$program_pid/status"; }

data=$work/program
start_sink 1
write_settings "$data" --pop-port "$pop_port" --smtp-port "$sink_port" \
  --smtp-user "$SINK_USER" --smtp-password "$SINK_PASSWORD" --check-validity --archive "$data/archive"
start_program "$data"
await_line "$data/Tidewell.log" ' started.?$' 30 >/dev/null
# Well inside the 10-second start-up delay: the window has been shown and
# painted, and nothing has been collected yet.
sleep 5
idle_kb=$(peak_kb)
sink_all_in 600 >/dev/null
await_line "$data/Tidewell.log" 'closing connection' 60 >/dev/null
busy_kb=$(peak_kb)
stop_program
stop_sink
[ "$sink_count" = 1 ] || { echo "the program did not relay the message"; exit 1; }
[ -n "$(find "$data/archive" -name '*.eml' -size +1M)" ] || { echo "the archive holds no copy"; exit 1; }

above_kb=$((busy_kb - idle_kb))
echo "message:      $size_bytes bytes"
echo "idle peak:    $((idle_kb / 1024)) MB"
echo "busy peak:    $((busy_kb / 1024)) MB"
echo "above idle:   $((above_kb / 1024)) MB = $(ratio "$((above_kb * 1024))" "$size_bytes") x the message  (aim: at most 2)"
