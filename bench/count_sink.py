#!/usr/bin/python3
"""An SMTP sink for the benchmarks: aiosmtpd on 127.0.0.1:PORT that accepts
every message, keeps nothing but a count and a byte total, and prints them
when it ends (SIGTERM).

  count_sink.py PORT
"""
import signal
import sys
import threading

from aiosmtpd.controller import Controller


class Counter:
    def __init__(self):
        self.messages = 0
        self.bytes = 0

    async def handle_DATA(self, server, session, envelope):
        self.messages += 1
        self.bytes += len(envelope.content)
        return "250 Message accepted for delivery"


def main():
    counter = Counter()
    # A fixed server name: without it aiosmtpd resolves its own name for
    # every connection, which a real server does not.
    controller = Controller(counter, hostname="127.0.0.1", port=int(sys.argv[1]), server_hostname="sink.bench.test")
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
