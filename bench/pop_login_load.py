#!/usr/bin/python3
"""Load on the local POP3 server's logins, and what another session sees of it.

  pop_login_load.py PORT USER PASSWORD wrong LOOPERS SECONDS
      LOOPERS connections send USER and a wrong PASS again as soon as each
      refusal comes; meanwhile one logged-in session sends NOOP every 20 ms,
      and halfway through another connection logs in with the right
      password (it waits behind the checks queued before it).
  pop_login_load.py PORT USER PASSWORD login ROUNDS
      A first session logs in (the server counts the maildrop), then sends
      NOOP every 5 ms while a second connection logs in and QUITs, ROUNDS
      times (the maildrop unchanged).

Prints the NOOP times (median, 90th percentile, longest) in ms and, for
wrong, the right login's time; for login, one line per round with the
login's own time.
"""
import selectors
import socket
import sys
import threading
import time


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=600)
    f = s.makefile("rb")
    assert f.readline().startswith(b"+OK")
    return s, f


def login(port, user, password):
    s, f = connect(port)
    s.sendall(b"USER %s\r\nPASS %s\r\n" % (user, password))
    assert f.readline().startswith(b"+OK"), "USER"
    line = f.readline()
    assert line.startswith(b"+OK"), line
    return s, f


def noop_loop(s, f, pause, stop, times):
    while not stop.is_set():
        t = time.perf_counter()
        s.sendall(b"NOOP\r\n")
        assert f.readline() == b"+OK NOOP\r\n"
        times.append((time.perf_counter() - t) * 1000)
        time.sleep(pause)


def figures(times):
    times = sorted(times)
    if not times:
        return "no NOOP"
    return "NOOP median %.1f ms, 90th %.1f ms, longest %.1f ms (%d)" % (
        times[len(times) // 2], times[int(len(times) * 0.9)], times[-1], len(times))


def wrong(port, user, loopers, seconds):
    sel = selectors.DefaultSelector()
    refused = 0
    for _ in range(loopers):
        s, f = connect(port)
        s.setblocking(False)
        s.sendall(b"USER %s\r\nPASS wrong\r\n" % user)
        sel.register(s, selectors.EVENT_READ, [b""])
    probe, pf = login(port, user, sys.argv[3].encode())
    stop = threading.Event()
    times = []
    t = threading.Thread(target=noop_loop, args=(probe, pf, 0.02, stop, times))
    t.start()
    right = []

    def right_login():
        start = time.perf_counter()
        s, f = login(port, user, sys.argv[3].encode())
        right.append((time.perf_counter() - start) * 1000)
        s.close()

    halfway = threading.Timer(seconds / 2, right_login)
    halfway.start()
    end = time.monotonic() + seconds
    while time.monotonic() < end or halfway.is_alive():
        for key, _ in sel.select(0.2):
            data = key.fileobj.recv(4096)
            if not data:
                sel.unregister(key.fileobj)
                continue
            key.data[0] += data
            while b"\r\n" in key.data[0]:
                line, key.data[0] = key.data[0].split(b"\r\n", 1)
                if line.startswith(b"-ERR invalid login"):
                    refused += 1
                    key.fileobj.sendall(b"USER %s\r\nPASS wrong\r\n" % user)
    stop.set()
    t.join()
    halfway.join()
    print("%d refusals; %s; a right login meanwhile %s" % (
        refused, figures(times), "%.0f ms" % right[0] if right else "failed"))


def logins(port, user, password, rounds):
    start = time.perf_counter()
    probe, pf = login(port, user, password)
    print("first login (counts the maildrop): %.0f ms" % ((time.perf_counter() - start) * 1000))
    for n in range(rounds):
        stop = threading.Event()
        times = []
        t = threading.Thread(target=noop_loop, args=(probe, pf, 0.005, stop, times))
        t.start()
        time.sleep(0.2)
        start = time.perf_counter()
        s, f = login(port, user, password)
        took = (time.perf_counter() - start) * 1000
        time.sleep(0.2)
        stop.set()
        t.join()
        s.sendall(b"QUIT\r\n")
        f.readline()
        s.close()
        print("login %d: %.0f ms; %s" % (n + 1, took, figures(times)))


port, user, password, mode = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3].encode(), sys.argv[4]
if mode == "wrong":
    wrong(port, user, int(sys.argv[5]), float(sys.argv[6]))
else:
    logins(port, user, password, int(sys.argv[5]))
