#!/usr/bin/python3
"""Writes the program's settings file POPTransfer.ini (format version 10) with
one account, for the benchmarks that start the real program on a data folder.

  write_settings.py FILE --pop-port P --smtp-port S [options]

The account collects 127.0.0.1:P as USER/PASSWORD once an hour, never
deletes, and relays everything to one recipient through its own SMTP server
127.0.0.1:S, logging in there when --smtp-user is given. --check-validity
and --archive FOLDER switch on the header validity check and the archive.

The file is positional: one value per line, CR LF line ends; a port is 1 to
65535.
"""
import argparse
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def scramble_key():
    # The key is the program's own constant; read it rather than copy it.
    with open(os.path.join(HERE, "..", "engine", "SettingsFile.h"), encoding="utf-8") as f:
        return int(re.search(r"kScrambleKey\s*=\s*(0x[0-9A-Fa-f]+|\d+)", f.read()).group(1), 0)


def scramble(text, key):
    out = bytearray()
    for byte in text.encode("latin-1"):
        x = byte ^ key
        out += b"<CR>" if x == 13 else b"<LF>" if x == 10 else bytes([x])
    return bytes(out)


def port(value):
    number = int(value)
    if not 0 < number < 65536:
        raise argparse.ArgumentTypeError("a port is 1 to 65535")
    return number


def main():
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("--pop-port", type=port, required=True)
    p.add_argument("--user", default="alice")
    p.add_argument("--password", default="secret")
    p.add_argument("--smtp-port", type=port, required=True)
    p.add_argument("--smtp-user", default="")
    p.add_argument("--smtp-password", default="")
    p.add_argument("--forward-to", default="rcpt@bench.test")
    p.add_argument("--check-validity", action="store_true")
    p.add_argument("--archive", default="", metavar="FOLDER")
    a = p.parse_args()

    key = scramble_key()
    auth = bool(a.smtp_user)
    t, f = b"true", b"false"
    lines = [
        b"1, 10",
        # the global block
        b"127.0.0.1", str(a.smtp_port).encode(), b"bench.test", t if auth else f,
        a.smtp_user.encode(), scramble(a.smtp_password, key),
        b"0",                                   # no size limit
        t if a.archive else f, a.archive.encode(), f,
        b"61873",                               # stunnel port (unused)
        # the account
        b"[1]", b"127.0.0.1", str(a.pop_port).encode(), a.user.encode(), scramble(a.password, key),
        b"1", b"3",                             # collect once an hour
        b"0", b"0",                             # never delete
        a.forward_to.encode(), b"", b"", b"bench",
        f,                                      # its own SMTP server
        b"127.0.0.1", str(a.smtp_port).encode(), b"", t if auth else f,
        a.smtp_user.encode(), scramble(a.smtp_password, key),
        t if a.check_validity else f,
        f,                                      # no SSL
    ]
    with open(a.file, "wb") as out:
        out.write(b"".join(line + b"\r\n" for line in lines))
    os.chmod(a.file, 0o600)


if __name__ == "__main__":
    main()
