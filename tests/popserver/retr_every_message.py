"""Python's poplib: logs in, then prints every message the server lists as
"<number> <base64 of the message, LF line ends>", one a line.

    retr_every_message.py PORT
"""
import base64
import poplib
import sys

p = poplib.POP3("127.0.0.1", int(sys.argv[1]), timeout=60)
p.user("alice")
p.pass_("secret")
count, _ = p.stat()
for n in range(1, count + 1):
    _, lines, _ = p.retr(n)
    print(n, base64.b64encode(b"".join(line + b"\n" for line in lines)).decode(), flush=True)
p.quit()
