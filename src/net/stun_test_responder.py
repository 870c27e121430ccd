#!/usr/bin/env python3
"""STUN binding responder of the STUN tests (RFC 3489), on 127.0.0.1 and 127.0.0.2, each with two ports.

Usage: stun_test_responder.py MODE LOGFILE
Prints "PORT1 PORT2" once its four sockets are bound. Each binding request it receives is logged to
LOGFILE as "<first id byte> <change flags> <client port> <server address>:<server port>".
Answers carry MAPPED-ADDRESS, SOURCE-ADDRESS and CHANGED-ADDRESS (127.0.0.2, PORT2); CHANGE-REQUEST
moves the answer to the other address and/or port. MODE plays what stands between client and server:
  open            no NAT; every request answered
  symfw           no NAT; answers from another address are blocked
  cone            NAT with one public endpoint; every request answered
  restricted      NAT; answers from another address are blocked
  portrestricted  NAT; answers from another address or port are blocked
  symmetric       NAT with a public port per server endpoint; answers from another address blocked
  nochanged       NAT; the alternate address never answers and change requests are blocked
  silent          nothing answered
  error           binding error responses (400) without MAPPED-ADDRESS
  integrity       answers carry MESSAGE-INTEGRITY
  wrongid         NAT; every answer carries another transaction id
  xoronly         NAT; answers carry XOR-MAPPED-ADDRESS only
  malformed       NAT; an answer's attribute runs past the message's end
"""
import random
import select
import socket
import struct
import sys

PUBLIC = "198.51.100.1"
ADDRESSES = ["127.0.0.1", "127.0.0.2"]


def bind_all():
    while True:
        # Above the phone's own media ports (33000 and up, 34000-34007, 34024 and up for test phones).
        ports = random.sample(range(40000, 60000), 2)
        socks = {}
        try:
            for a in ADDRESSES:
                for p in ports:
                    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    s.bind((a, p))
                    socks[(a, p)] = s
            return ports, socks
        except OSError:
            for s in socks.values():
                s.close()


def address_attr(kind, ip, port):
    return struct.pack("!HHBBH4s", kind, 8, 0, 1, port, socket.inet_aton(ip))


def change_flags(body):
    at = 0
    while at + 4 <= len(body):
        kind, length = struct.unpack_from("!HH", body, at)
        if kind == 3 and length == 4:
            return struct.unpack_from("!I", body, at + 4)[0]
        at += 4 + length
    return 0


def main():
    mode, log_path = sys.argv[1], sys.argv[2]
    ports, socks = bind_all()
    print("%d %d" % (ports[0], ports[1]), flush=True)
    by_fd = {s.fileno(): (key, s) for key, s in socks.items()}
    log = open(log_path, "a")
    while True:
        ready, _, _ = select.select(list(by_fd), [], [])
        for fd in ready:
            (here_ip, here_port), sock = by_fd[fd]
            data, (client_ip, client_port) = sock.recvfrom(2048)
            if len(data) < 20:
                continue
            kind, length = struct.unpack_from("!HH", data)
            tid = data[4:20]
            if kind != 0x0001 or len(data) < 20 + length:
                continue
            flags = change_flags(data[20:20 + length])
            log.write("%d %d %d %s:%d\n" % (tid[0], flags, client_port, here_ip, here_port))
            log.flush()

            change_ip, change_port = bool(flags & 4), bool(flags & 2)
            if mode == "silent":
                continue
            if mode in ("symfw", "restricted", "symmetric", "nochanged") and change_ip:
                continue
            if mode in ("portrestricted", "nochanged") and (change_ip or change_port):
                continue
            if mode == "nochanged" and here_ip == ADDRESSES[1]:
                continue
            reply_ip = ADDRESSES[1 - ADDRESSES.index(here_ip)] if change_ip else here_ip
            reply_port = ports[1 - ports.index(here_port)] if change_port else here_port

            if mode in ("open", "symfw"):
                mapped = (client_ip, client_port)
            elif mode == "symmetric":
                mapped = (PUBLIC, 40000 + ADDRESSES.index(here_ip) * 2 + ports.index(here_port))
            else:
                mapped = (PUBLIC, 30000)

            if mode == "error":
                reason = b"Bad Request\x00"
                attrs = struct.pack("!HHHBB", 9, 4 + len(reason), 0, 4, 0) + reason
                kind_out = 0x0111
            else:
                attrs = address_attr(1, *mapped) + address_attr(4, reply_ip, reply_port) + \
                    address_attr(5, ADDRESSES[1], ports[1])
                if mode == "integrity":
                    attrs += struct.pack("!HH", 8, 20) + bytes(20)
                if mode == "xoronly":
                    port, ip = mapped[1] ^ 0x2112, struct.unpack("!I", socket.inet_aton(mapped[0]))[0] ^ 0x2112A442
                    attrs = struct.pack("!HHBBHI", 0x20, 8, 0, 1, port, ip)
                if mode == "malformed":
                    attrs = struct.pack("!HH", 1, 200) + attrs
                kind_out = 0x0101
            if mode == "wrongid":
                tid = bytes([tid[0] ^ 0xFF]) + tid[1:]
            answer = struct.pack("!HH", kind_out, len(attrs)) + tid + attrs
            socks[(reply_ip, reply_port)].sendto(answer, (client_ip, client_port))


if __name__ == "__main__":
    main()
