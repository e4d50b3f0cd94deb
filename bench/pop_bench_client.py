#!/usr/bin/python3
"""One timed POP3 command against a server, with the serving process's
memory: logs in, notes the serving process's resident memory, then runs
RETR 1 (reading the whole reply) or LIST, REPEAT times, and prints the best
time, the bytes received, and the serving process's memory and CPU time.

  pop_bench_client.py PORT USER PASSWORD retr|list PID|dovecot:MASTER_PID [REPEAT]

With dovecot:MASTER_PID the serving process is the master's "pop3" child
that serves this connection (dovecot starts one per connection).
"""
import os
import socket
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")


def children(master):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == master and comm == "pop3":
            found.append(int(entry))
    return found


def status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])  # kB
    return 0


def cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def read_line(sock, buf):
    while b"\r\n" not in buf:
        buf += sock.recv(65536)
    line, _, rest = buf.partition(b"\r\n")
    return line, rest


def read_multiline(sock, buf):
    total = len(buf)
    tail = bytes(buf[-5:])
    while not tail.endswith(b"\r\n.\r\n"):
        chunk = sock.recv(1 << 20)
        if not chunk:
            raise SystemExit("connection closed")
        total += len(chunk)
        tail = (tail + chunk)[-5:]
    return total


def main():
    port, user, password, mode, target = sys.argv[1:6]
    repeat = int(sys.argv[6]) if len(sys.argv) > 6 else 3
    sock = socket.create_connection(("127.0.0.1", int(port)))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buf = b""
    greeting, buf = read_line(sock, buf)
    for command in (b"USER " + user.encode(), b"PASS " + password.encode()):
        sock.sendall(command + b"\r\n")
        reply, buf = read_line(sock, buf)
        if not reply.startswith(b"+OK"):
            raise SystemExit(f"login refused: {reply!r}")
    if target.startswith("dovecot:"):
        serving = children(int(target.split(":")[1]))
        if len(serving) != 1:
            raise SystemExit(f"expected one pop3 process, found {serving}")
        pid = serving[0]
    else:
        pid = int(target)
    rss_before = status(pid, "VmRSS")
    cpu_before = cpu(pid)
    command = b"RETR 1\r\n" if mode == "retr" else b"LIST\r\n"
    best = None
    received = 0
    for _ in range(repeat):
        start = time.perf_counter()
        sock.sendall(command)
        received = read_multiline(sock, buf)
        buf = b""
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print(f"{mode} best={best * 1000:.1f}ms bytes={received} rss_after_login={rss_before}kB "
          f"peak={status(pid, 'VmHWM')}kB server_cpu={(cpu(pid) - cpu_before) / repeat * 1000:.0f}ms")
    sock.sendall(b"QUIT\r\n")
    sock.close()


if __name__ == "__main__":
    main()
