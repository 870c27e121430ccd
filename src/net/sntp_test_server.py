#!/usr/bin/env python3
"""NTP server of the time tests (RFC 4330 answers), whose time is the host's plus an offset the test sets.

Usage: sntp_test_server.py ADDRESS PORT OFFSET_FILE LOGFILE
Prints "ready" once its socket is bound on ADDRESS:PORT. Before each answer it reads OFFSET_FILE (seconds
as a decimal number; missing or empty: 0), so the test steps the served time by rewriting that file.
Each request answered is logged to LOGFILE as "<offset> <client address>:<client port>", one a line,
after the answer was sent.
"""
import socket
import struct
import sys
import time

NTP_UNIX_OFFSET = 2208988800


def offset_of(path):
    try:
        with open(path) as f:
            text = f.read().strip()
        return float(text) if text else 0.0
    except (OSError, ValueError):
        return 0.0


def stamp(t):
    seconds = int(t // 1)
    fraction = int((t - seconds) * 4294967296.0) & 0xFFFFFFFF
    return struct.pack("!II", (seconds + NTP_UNIX_OFFSET) & 0xFFFFFFFF, fraction)


def answer(request, offset):
    # Version 3, mode 4 (server), stratum 2, the client's poll, precision 2^-20; root delay 0, root
    # dispersion 1/256 s, the reference id 127.0.0.1; reference, receive and transmit times are ours, the
    # originate time is the request's transmit time.
    now = time.time() + offset
    poll = struct.unpack_from("!b", request, 2)[0]
    head = struct.pack("!BBbbIII", (3 << 3) | 4, 2, poll, -20, 0, 0x00000100, 0x7F000001)
    return head + stamp(now) + request[40:48] + stamp(now) + stamp(now)


def main():
    address, port, offset_file, log_file = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, port))
    print("ready", flush=True)
    while True:
        data, sender = s.recvfrom(2048)
        if len(data) < 48:
            continue
        offset = offset_of(offset_file)
        s.sendto(answer(data, offset), sender)
        with open(log_file, "a") as log:
            log.write("%g %s:%d\n" % (offset, sender[0], sender[1]))


if __name__ == "__main__":
    main()
