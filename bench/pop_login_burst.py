#!/usr/bin/python3
"""Abandoned logins, then a right one, against the local POP3 server.

  pop_login_burst.py PORT USER PASSWORD BURST [WAIT_SECONDS]

BURST connections, one after the other as fast as they go, each send USER
and a wrong PASS without waiting for any answer and close at once; then one
connection logs in with the right password. Prints the burst's length and
the right login's time from its connect to "+OK maildrop active" (or
"no answer" after WAIT_SECONDS, default 120).
"""
import socket
import sys
import time

port, user, password, burst = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3].encode(), int(sys.argv[4])
wait = float(sys.argv[5]) if len(sys.argv) > 5 else 120
start = time.perf_counter()
for _ in range(burst):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(b"USER %s\r\nPASS wrong\r\n" % user)
burst_s = time.perf_counter() - start

start = time.perf_counter()
answer = "no answer in %.0f s" % wait
try:
    with socket.create_connection(("127.0.0.1", port), timeout=wait) as s:
        f = s.makefile("rb")
        assert f.readline().startswith(b"+OK")
        s.sendall(b"USER %s\r\nPASS %s\r\n" % (user, password))
        assert f.readline().startswith(b"+OK"), "USER"
        line = f.readline()
        assert line.startswith(b"+OK maildrop active"), line
        answer = "%.2f s" % (time.perf_counter() - start)
        s.sendall(b"QUIT\r\n")
        f.readline()
except socket.timeout:
    pass
print("burst of %d abandoned logins in %.2f s; right login %s" % (burst, burst_s, answer), flush=True)
