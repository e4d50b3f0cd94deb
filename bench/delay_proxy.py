#!/usr/bin/python3
"""A delaying TCP proxy on loopback: stands in for a server across a
wide-area link. Listens on 127.0.0.1:LISTEN, forwards each connection to
127.0.0.1:TARGET and holds every chunk DELAY milliseconds in each direction
(order kept, no bandwidth limit).

  delay_proxy.py LISTEN TARGET [--delay-ms 20]

For each connection it prints, when the connection has closed on both sides:
  connection N: S s from first byte to close, U bytes up, D bytes down
where the time runs from the first byte either side sent to the proxy until
the last of the two sides closed. Runs until SIGTERM.
"""
import argparse
import asyncio
import signal
import time

LOOPBACK = "127.0.0.1"


async def pump(reader, writer, delay, state):
    """Copies reader to writer, each chunk delivered `delay` seconds after it
    arrived; a second task writes so that reading never waits on the delay."""
    queue = asyncio.Queue()
    loop = asyncio.get_running_loop()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                break
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()

    async def deliver_until_gone():
        try:
            await deliver()
        except OSError:  # the other side has gone: nothing more to deliver
            pass

    sender = asyncio.create_task(deliver_until_gone())
    total = 0
    try:
        while True:
            data = await reader.read(65536)
            if state["first"] is None:
                state["first"] = time.monotonic()
            if not data:
                break
            total += len(data)
            queue.put_nowait((loop.time() + delay, data))
    except OSError:
        pass
    queue.put_nowait((loop.time() + delay, None))
    await sender
    return total


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("listen", type=int)
    p.add_argument("target", type=int)
    p.add_argument("--delay-ms", type=float, default=20.0)
    a = p.parse_args()
    delay = a.delay_ms / 1000.0
    counter = 0

    async def handle(client_reader, client_writer):
        nonlocal counter
        counter += 1
        number = counter
        state = {"first": None}
        server_reader, server_writer = await asyncio.open_connection(LOOPBACK, a.target)
        up, down = await asyncio.gather(pump(client_reader, server_writer, delay, state),
                                        pump(server_reader, client_writer, delay, state))
        end = time.monotonic()
        for w in (client_writer, server_writer):
            w.close()
        seconds = end - (state["first"] or end)
        print(f"connection {number}: {seconds:.3f} s from first byte to close, "
              f"{up} bytes up, {down} bytes down", flush=True)

    server = await asyncio.start_server(handle, LOOPBACK, a.listen)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    print("listening", flush=True)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
