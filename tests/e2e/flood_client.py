#!/usr/bin/env python3
"""Floods a receiver with connections that never become a transfer, in rounds.

Each round opens COUNT connections at once, a quarter of each kind: idle TCP, a TLS handshake
cut off after part of the ClientHello, a request header sent one byte a second, and an upgraded
"/ws" that never says hello. A connection is held until the receiver ends it or HOLD seconds
pass. Rounds repeat until ROUNDS are done or SECONDS have passed, so the flood always stops.
Prints one line per round: round=N opened=X refused=Y held_max_s=Z.

Usage: flood_client.py HOST PORT --count 1000 --rounds 3 --seconds 60 --hold 12
"""
import argparse
import asyncio
import resource
import ssl
import sys
import time

UPGRADE = (
    "GET /ws HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
)
# The first bytes of a TLS record carrying a ClientHello: a handshake record header announcing
# 512 bytes, then the start of the message. The rest never comes.
PARTIAL_HELLO = bytes([0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xFC, 0x03, 0x03])


def tls_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


async def until_closed(reader, deadline):
    """Reads until the receiver ends the connection or the deadline passes."""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        try:
            data = await asyncio.wait_for(reader.read(4096), left)
        except (asyncio.TimeoutError, OSError, ssl.SSLError):
            return
        if not data:
            return


async def one(kind, host, port, hold, ctx, stats):
    deadline = time.monotonic() + hold
    started = time.monotonic()
    writer = None
    try:
        if kind == "idle":
            reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), 5)
        elif kind == "half-tls":
            reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), 5)
            writer.write(PARTIAL_HELLO)
            await writer.drain()
        else:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection(host, port, ssl=ctx, server_hostname=None), 5)
            if kind == "slow-header":
                request = UPGRADE.format(host=host).encode()
                for b in request[:-4]:
                    if time.monotonic() >= deadline:
                        break
                    writer.write(bytes([b]))
                    await writer.drain()
                    try:
                        data = await asyncio.wait_for(reader.read(4096), 1.0)
                        if not data:
                            break
                    except asyncio.TimeoutError:
                        pass
            else:
                writer.write(UPGRADE.format(host=host).encode())
                await writer.drain()
        stats["opened"] += 1
        await until_closed(reader, deadline)
    except (OSError, ssl.SSLError, asyncio.TimeoutError, ConnectionError):
        stats["refused"] += 1
    finally:
        if writer is not None:
            writer.close()
        stats["held_max"] = max(stats["held_max"], time.monotonic() - started)


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("port", type=int)
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--hold", type=float, default=12)
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, args.count + 256)), hard))

    ctx = tls_context()
    kinds = ["idle", "half-tls", "slow-header", "ws-silent"]
    stop_at = time.monotonic() + args.seconds
    for r in range(1, args.rounds + 1):
        if time.monotonic() >= stop_at:
            break
        hold = min(args.hold, max(1.0, stop_at - time.monotonic()))
        stats = {"opened": 0, "refused": 0, "held_max": 0.0}
        await asyncio.gather(*(one(kinds[i % 4], args.host, args.port, hold, ctx, stats)
                               for i in range(args.count)))
        print(f"round={r} opened={stats['opened']} refused={stats['refused']} "
              f"held_max_s={stats['held_max']:.1f}", flush=True)


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
