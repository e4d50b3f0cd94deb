#!/usr/bin/python3
"""The servers' own cost: RETR every message of a POP3 mailbox and send each
on one SMTP connection, with nothing else done.

  min_relay.py POP_PORT SMTP_PORT [USER PASSWORD [SMTP_USER SMTP_PASSWORD]]

With SMTP_USER it logs in to the SMTP server once, before the first message.
"""
import poplib
import smtplib
import sys


def main():
    pop_port, smtp_port = int(sys.argv[1]), int(sys.argv[2])
    user = sys.argv[3] if len(sys.argv) > 3 else "alice"
    password = sys.argv[4] if len(sys.argv) > 4 else "secret"
    pop = poplib.POP3("127.0.0.1", pop_port)
    pop.user(user)
    pop.pass_(password)
    count = len(pop.list()[1])
    smtp = smtplib.SMTP("127.0.0.1", smtp_port)
    smtp.ehlo("bench.test")
    if len(sys.argv) > 5:
        smtp.login(sys.argv[5], sys.argv[6])
    for number in range(1, count + 1):
        _, lines, _ = pop.retr(number)
        smtp.sendmail("sender@bench.test", ["rcpt@bench.test"], b"\r\n".join(lines) + b"\r\n")
    smtp.quit()
    pop.quit()
    print(f"minimal relay: {count} messages")


if __name__ == "__main__":
    main()
