# Sourced by the benchmark scripts: a scratch folder whose processes end with
# the script, free loopback ports, and dovecot serving POP3 from passwd-file
# users. Every server listens on 127.0.0.1 only.
PY=/usr/bin/python3

work=$(mktemp -d)
chmod 755 "$work" # dovecot's uid 65534 reads below it
pids=()
bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap bench_cleanup EXIT

# A free port below 32768: the program's settings hold ports as 16-bit numbers.
free_port() {
  $PY - <<'PYEOF'
import random, socket
for _ in range(500):
    port = random.randint(20000, 32767)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    print(port)
    break
PYEOF
}

wait_port() {
  for _ in $(seq 400); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.025
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Starts dovecot on 127.0.0.1:PORT for the users named NAME (password
# "secret", maildir in $work/mail/NAME/Maildir) and waits until it listens;
# its pid is in dovecot_pid. The mail must belong to uid 65534.
start_dovecot() { # port, user names...
  local port=$1; shift
  mkdir -p "$work/run" "$work/state"
  : >"$work/users"
  for user in "$@"; do
    echo "$user:{PLAIN}secret:65534:65534::$work/mail/$user" >>"$work/users"
  done
  cat >"$work/dovecot.conf" <<CONF
base_dir = $work/run
state_dir = $work/state
log_path = $work/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $work/users
}
userdb {
  driver = passwd-file
  args = username_format=%u $work/users
}
mail_location = maildir:~/Maildir
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $port
  }
}
CONF
  /usr/sbin/dovecot -F -c "$work/dovecot.conf" &
  dovecot_pid=$!
  pids+=("$dovecot_pid")
  wait_port "$port"
}
