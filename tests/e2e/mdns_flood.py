#!/usr/bin/env python3
"""Floods the multicast DNS group of a test LAN with crafted traffic, for a bounded time.

Mostly announcements of invented Kestrava instances (each with its own name, host name, address
on SUBNET and fingerprint; every tenth shares one fingerprint, so that the receiver has
endpoints to tell apart), with malformed packets and browse queries among them. Sends RATE
packets a second for SECONDS, then stops and prints: sent=N announcements=A malformed=M queries=Q.

Usage: mdns_flood.py LOCAL_ADDRESS SUBNET --rate 4000 --seconds 20
"""
import argparse
import os
import random
import socket
import struct
import time

GROUP = ("224.0.0.251", 5353)
SERVICE = "_kestrava._tcp.local."
SHARED_CERT = "ab" * 32


def name(text):
    out = b""
    for label in text.rstrip(".").split("."):
        raw = label.encode()
        out += bytes([len(raw)]) + raw
    return out + b"\x00"


def record(owner, rtype, ttl, rdata):
    return name(owner) + struct.pack("!HHIH", rtype, 1, ttl, len(rdata)) + rdata


def announcement(i, subnet):
    instance = f"Fake {i}.{SERVICE}"
    host = f"fake-{i}.local."
    cert = SHARED_CERT if i % 10 == 0 else os.urandom(32).hex()
    txt = {
        "protocol": "kbp1", "tls": "1", "role": "mac", "quick": "1", "os": "linux",
        "batch": "1", "folders": "1", "device_id": f"fake-{i}", "name": f"Fake {i}",
        "certificate_sha256": cert,
    }
    txt_data = b"".join(bytes([len(s)]) + s for s in (f"{k}={v}".encode() for k, v in txt.items()))
    addr = socket.inet_aton(f"{subnet}.{random.randint(100, 250)}")
    answers = [
        record(SERVICE, 12, 120, name(instance)),
        record(instance, 33, 120, struct.pack("!HHH", 0, 0, 40000 + i % 20000) + name(host)),
        record(instance, 16, 120, txt_data),
        record(host, 1, 120, addr),
    ]
    return struct.pack("!HHHHHH", 0, 0x8400, 0, len(answers), 0, 0) + b"".join(answers)


def malformed(i, subnet):
    kind = i % 4
    if kind == 0:
        return os.urandom(random.randint(1, 600))
    if kind == 1:
        whole = announcement(i, subnet)
        return whole[: random.randint(12, len(whole) - 1)]
    if kind == 2:
        # An answer whose name is a compression pointer to itself.
        return struct.pack("!HHHHHH", 0, 0x8400, 0, 1, 0, 0) + b"\xc0\x0c" + struct.pack("!HHIH", 12, 1, 120, 2) + b"\xc0\x0c"
    # A header that promises far more records than follow.
    return struct.pack("!HHHHHH", 0, 0x8400, 0, 0xFFFF, 0xFFFF, 0xFFFF) + os.urandom(32)


def query():
    return struct.pack("!HHHHHH", 0, 0, 1, 0, 0, 0) + name(SERVICE) + struct.pack("!HH", 12, 1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("local")
    ap.add_argument("subnet")
    ap.add_argument("--rate", type=int, default=4000)
    ap.add_argument("--seconds", type=float, default=20)
    args = ap.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("0.0.0.0", 5353))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(args.local))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)

    counts = {"sent": 0, "announcements": 0, "malformed": 0, "queries": 0}
    start = time.monotonic()
    stop = start + args.seconds
    i = 0
    while True:
        now = time.monotonic()
        if now >= stop:
            break
        # Keep to the rate: never ahead of where the clock says we should be.
        due = int((now - start) * args.rate)
        while counts["sent"] < due:
            i += 1
            if i % 50 == 0:
                packet, kind = query(), "queries"
            elif i % 7 == 0:
                packet, kind = malformed(i, args.subnet), "malformed"
            else:
                packet, kind = announcement(i, args.subnet), "announcements"
            try:
                sock.sendto(packet, GROUP)
            except OSError:
                pass
            counts["sent"] += 1
            counts[kind] += 1
        time.sleep(0.002)
    print(" ".join(f"{k}={v}" for k, v in counts.items()), flush=True)


if __name__ == "__main__":
    main()
