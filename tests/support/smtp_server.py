"""SMTP server for Tidewell's tests, run by AiosmtpdServer.

Listens on 127.0.0.1:PORT with aiosmtpd and saves each accepted message into
OUTDIR as NNNN.eml (the data bytes exactly as received, transparency dots
already removed by aiosmtpd) and NNNN.env (line 1 the MAIL FROM address, then
one RCPT TO address per line). Optional AUTH LOGIN/PLAIN without TLS, and
refusals of chosen senders or recipients with chosen replies. AUTH LOGIN
asks "Username:" and "Password:" as common servers do (aiosmtpd's own
"User Name" challenge only with --aiosmtpd-challenges). Runs until SIGTERM or
until its standard input closes.
"""
import argparse
import asyncio
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class CommonChallengeSMTP(SMTP):
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"


class TestController(Controller):
    def __init__(self, *args, smtp_class=SMTP, **kwargs):
        self.smtp_class = smtp_class
        # aiosmtpd gives up after 5 s by default and the process then exits,
        # possibly after its port has answered once: far too short on a busy
        # machine.
        kwargs.setdefault("ready_timeout", 60.0)
        super().__init__(*args, **kwargs)

    def factory(self):
        return self.smtp_class(self.handler, **self.SMTP_kwargs)


def parse_refusals(pairs):
    refusals = {}
    for pair in pairs or []:
        address, _, reply = pair.partition("=")
        refusals[address.lower()] = reply
    return refusals


class Handler:
    def __init__(self, outdir, refuse_from, refuse_rcpt):
        self.outdir = outdir
        self.refuse_from = refuse_from
        self.refuse_rcpt = refuse_rcpt
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        reply = self.refuse_from.get(address.lower())
        if reply:
            return reply
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = self.refuse_rcpt.get(address.lower())
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.outdir, "%04d" % self.count)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env", "w", encoding="utf-8", newline="\n") as f:
            f.write(envelope.mail_from + "\n")
            for rcpt in envelope.rcpt_tos:
                f.write(rcpt + "\n")
        # The .eml appears last, whole: a reader never sees half a message.
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 Message accepted for delivery"


class Authenticator:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and \
            auth_data.login == self.user and auth_data.password == self.password
        # handled=False: aiosmtpd then answers 535 itself.
        return AuthResult(success=ok, handled=False)


def login_options(user, password):
    """The controller's options for a server at which every client must log
    in as USER (AUTH LOGIN or PLAIN, without TLS); none without a user. The
    benchmarks' sink uses them too."""
    if not user:
        return {}
    return dict(authenticator=Authenticator(user, password), auth_required=True, auth_require_tls=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--outdir", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--aiosmtpd-challenges", action="store_true")
    parser.add_argument("--refuse-from", action="append", metavar="ADDRESS=REPLY")
    parser.add_argument("--refuse-rcpt", action="append", metavar="ADDRESS=REPLY")
    args = parser.parse_args()

    handler = Handler(args.outdir, parse_refusals(args.refuse_from), parse_refusals(args.refuse_rcpt))
    smtp_class = SMTP if args.aiosmtpd_challenges else CommonChallengeSMTP
    controller = TestController(handler, hostname="127.0.0.1", port=args.port, smtp_class=smtp_class,
                                **login_options(args.user, args.password))
    controller.start()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    print("READY", flush=True)
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
