#!/usr/bin/python3
"""An SMTP sink for the benchmarks: aiosmtpd on 127.0.0.1:PORT that accepts
every message, keeps nothing but a count and a byte total, and prints them
when it ends (SIGTERM).

  count_sink.py PORT [--user U --password P] [--expect N]

With --user every client must log in first (AUTH LOGIN asks "Username:" and
"Password:" as common servers do; AUTH PLAIN works too). With --expect, the
line "all N messages at T" (T: seconds since the epoch) is printed the moment
the N-th message has been taken, so that a script can time a client that does
not end by itself.
"""
import argparse
import logging
import os
import signal
import sys
import threading
import time
import warnings

# The tests' SMTP server has the login this sink asks for.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from smtp_server import CommonChallengeSMTP, TestController, login_options  # noqa: E402


class Counter:
    def __init__(self, expect):
        self.messages = 0
        self.bytes = 0
        self.expect = expect

    async def handle_DATA(self, server, session, envelope):
        self.messages += 1
        self.bytes += len(envelope.content)
        if self.messages == self.expect:
            print(f"all {self.messages} messages at {time.time():.6f}", flush=True)
        return "250 Message accepted for delivery"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--expect", type=int, default=0)
    args = parser.parse_args()

    # Login without TLS is what the bench wants: no warning per connection.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    warnings.simplefilter("ignore")
    counter = Counter(args.expect)
    # A fixed server name: without it aiosmtpd resolves its own name for
    # every connection, which a real server does not. No size limit: the
    # memory bench sends one 50 MB message.
    controller = TestController(counter, hostname="127.0.0.1", port=args.port, smtp_class=CommonChallengeSMTP,
                                server_hostname="sink.bench.test", data_size_limit=None,
                                **login_options(args.user, args.password))
    controller.start()
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    print("listening", flush=True)
    done.wait()
    controller.stop()
    print(f"sink: {counter.messages} messages, {counter.bytes} bytes", flush=True)


if __name__ == "__main__":
    main()
