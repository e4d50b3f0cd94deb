#!/usr/bin/python3
"""Fills a maildir for the collection benchmark: SMALL messages of about 2 KB
and LARGE of about 100 KB (and HUGE_MB, when given, one more message of that
many megabytes), written into tmp/ and renamed into new/ as a mail server
delivers them. Some body lines begin with "." (byte-stuffing).

  make_mailbox.py MAILDIR SMALL LARGE [HUGE_MB]
"""
import email.utils
import os
import sys
import time


def message(number, size):
    head = (
        f"From: Sender {number} <sender{number}@bench.test>\r\n"
        f"To: alice@bench.test\r\n"
        f"Date: {email.utils.formatdate(time.time() - 3600, usegmt=True)}\r\n"
        f"Message-ID: <{number}.{time.time_ns()}@bench.test>\r\n"
        f"Subject: benchmark message {number}\r\n\r\n"
    ).encode()
    body = bytearray()
    line = 0
    while len(head) + len(body) < size:
        body += b".a line that begins with a dot\r\n" if line % 20 == 0 else b"x" * 74 + b"\r\n"
        line += 1
    return head + bytes(body)


def main():
    maildir, small, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    huge_mb = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    for sub in ("tmp", "new", "cur"):
        os.makedirs(os.path.join(maildir, sub), exist_ok=True)
    sizes = [2048] * small + [100 * 1024] * large + ([huge_mb * 1024 * 1024] if huge_mb else [])
    for number, size in enumerate(sizes, 1):
        name = f"{int(time.time())}.M{number:06d}P{os.getpid()}.bench"
        tmp = os.path.join(maildir, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(message(number, size))
        os.rename(tmp, os.path.join(maildir, "new", name))


if __name__ == "__main__":
    main()
