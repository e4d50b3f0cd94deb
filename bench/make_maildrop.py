#!/usr/bin/python3
"""Writes the same messages twice for the POP server benchmark: as .eml files
of a Tidewell maildrop folder and as a dovecot maildir (written into tmp/,
renamed into new/). Lines end with CR LF; every 20th body line begins with
"." (byte-stuffing).

  make_maildrop.py EML_FOLDER MAILDIR COUNT SIZE_BYTES
"""
import os
import sys


def message(number, size):
    head = (
        f"From: Sender {number} <sender{number}@bench.test>\r\n"
        f"To: alice@bench.test\r\n"
        f"Date: Mon, 01 Jan 2024 10:00:00 +0000\r\n"
        f"Message-ID: <{number}@bench.test>\r\n"
        f"Subject: benchmark message {number}\r\n\r\n"
    ).encode()
    dotted = b".a line that begins with a dot\r\n"
    plain = b"x" * 74 + b"\r\n"
    block = (dotted + plain * 19) * 64
    body = bytearray()
    while len(head) + len(body) + len(block) <= size:
        body += block
    line = 0
    while len(head) + len(body) < size:
        body += dotted if line % 20 == 0 else plain
        line += 1
    return head + bytes(body)


def main():
    eml, maildir, count, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    os.makedirs(eml, exist_ok=True)
    for sub in ("tmp", "new", "cur"):
        os.makedirs(os.path.join(maildir, sub), exist_ok=True)
    for number in range(1, count + 1):
        data = message(number, size)
        with open(os.path.join(eml, f"{number:06d}.eml"), "wb") as f:
            f.write(data)
        name = f"1700000000.M{number:06d}P1.bench"
        tmp = os.path.join(maildir, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(data)
        os.rename(tmp, os.path.join(maildir, "new", name))


if __name__ == "__main__":
    main()
