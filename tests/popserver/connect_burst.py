"""Connects CLIENTS clients to the local POP3 server at once, ROUNDS times,
and has each one log in, STAT and QUIT. Prints one line a round: the number
of clients greeted and the number served, and the slowest greeting in ms.

    connect_burst.py PORT CLIENTS ROUNDS DEADLINE_SECONDS
    connect_burst.py PORT CLIENTS abandon

The second form makes CLIENTS connections one after the other, each sending
USER and a wrong PASS without waiting for any answer and closing at once,
and prints the number made.
"""
import selectors
import socket
import sys
import time

if sys.argv[3] == "abandon":
    made = 0
    for _ in range(int(sys.argv[2])):
        with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=60) as s:
            s.sendall(b"USER alice\r\nPASS wrong\r\n")
        made += 1
    print(made, flush=True)
    sys.exit(0)

port, clients, rounds, deadline = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
script = [b"USER alice\r\n", b"PASS secret\r\n", b"STAT\r\n", b"QUIT\r\n"]

for _ in range(rounds):
    sel = selectors.DefaultSelector()
    start = time.monotonic()
    state = {}
    for _ in range(clients):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        state[s] = {"buf": b"", "step": -1, "greeted": None, "ok": False}
        sel.register(s, selectors.EVENT_READ)
    open_ = len(state)
    while open_ and time.monotonic() - start < deadline:
        for key, _ in sel.select(timeout=0.1):
            s, st = key.fileobj, state[key.fileobj]
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                sel.unregister(s)
                s.close()
                open_ -= 1
                continue
            st["buf"] += data
            while b"\r\n" in st["buf"]:
                line, st["buf"] = st["buf"].split(b"\r\n", 1)
                if st["step"] == -1:
                    st["greeted"] = time.monotonic() - start
                if not line.startswith(b"+OK"):
                    continue
                st["step"] += 1
                if st["step"] < len(script):
                    s.send(script[st["step"]])
                else:
                    st["ok"] = True
    for s in list(state):
        try:
            sel.unregister(s)
        except (KeyError, ValueError):
            pass
        s.close()
    greeted = [st["greeted"] for st in state.values() if st["greeted"] is not None]
    served = sum(1 for st in state.values() if st["ok"])
    print(len(greeted), served, int(max(greeted, default=0) * 1000), flush=True)
