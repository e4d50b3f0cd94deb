"""Python's poplib against the local POP3 server: every command in both
states, printed one result a line for the test to compare.

    poplib_session.py PORT MAILDROP_FOLDER
"""
import os
import poplib
import sys

port = int(sys.argv[1])
folder = sys.argv[2]


def show(label, call):
    try:
        result = call()
    except poplib.error_proto as e:
        result = e.args[0]
    if isinstance(result, tuple) and len(result) == 3:  # (reply, lines, octets)
        reply, lines, octets = result
        result = b"%s | %s | %d" % (reply, b" / ".join(lines), octets)
    elif isinstance(result, tuple):
        result = b"%d %d" % result
    print(label + ": " + result.decode("latin-1"), flush=True)


def files():
    return " ".join(sorted(os.listdir(folder)))


p = poplib.POP3("127.0.0.1", port, timeout=30)
print("greeting: " + p.getwelcome().decode("latin-1"))
show("NOOP", lambda: p._shortcmd("NOOP"))
show("STAT", lambda: p._shortcmd("STAT"))
show("APOP", lambda: p._shortcmd("APOP alice c4c9334bac560ecc979e58001b3e22fb"))
show("USER bob", lambda: p.user("bob"))
show("PASS", lambda: p.pass_("secret"))
show("USER", lambda: p.user("alice"))
show("PASS wrong", lambda: p.pass_("wrong"))
show("PASS again", lambda: p.pass_("secret"))
show("USER", lambda: p.user("alice"))
show("PASS", lambda: p.pass_("secret"))
show("STAT", p.stat)
show("LIST", p.list)
show("LIST 2", lambda: p.list(2))
show("UIDL", p.uidl)
show("UIDL 3", lambda: p.uidl(3))
show("RETR 2", lambda: p.retr(2))
show("RETR 3", lambda: p.retr(3))
show("TOP 1 0", lambda: p.top(1, 0))
show("TOP 1 1", lambda: p.top(1, 1))
show("DELE 1", lambda: p.dele(1))
show("RETR 1", lambda: p.retr(1))
show("TOP 1 1", lambda: p.top(1, 1))
show("DELE 1", lambda: p.dele(1))
show("LIST 1", lambda: p.list(1))
show("STAT", p.stat)
show("RSET", p.rset)
show("STAT", p.stat)
show("NOOP", p.noop)
show("USER", lambda: p.user("alice"))
show("PASS", lambda: p.pass_("secret"))
show("CAPA", lambda: p._shortcmd("CAPA"))
show("DELE 2", lambda: p.dele(2))
print("before QUIT: " + files())
show("QUIT", p.quit)
print("after QUIT: " + files())

# A connection dropped after DELE deletes nothing.
p = poplib.POP3("127.0.0.1", port, timeout=30)
p.user("alice")
p.pass_("secret")
show("UIDL", p.uidl)
show("DELE 1", lambda: p.dele(1))
p.close()
p = poplib.POP3("127.0.0.1", port, timeout=30)
p.user("alice")
p.pass_("secret")
show("STAT", p.stat)
show("QUIT", p.quit)
print("after drop: " + files())
