#!/usr/bin/env python3
"""A scripted unit-test manager for the phone's test link.

Written from the link's wire format: a packet is a little-endian 16-bit function number, a
little-endian 16-bit packed length (the receiver keeps its low 12 bits) and a packed block of runs;
each run starts with a big-endian 16-bit count: bit 15 clear = that many literal bytes follow,
bit 15 set = (count & 0x7fff) zero bytes. Record fields are little-endian.

Usage:
  utm_manager.py tcp PORT SCRIPT...   accept one phone and run the script steps after its registration
                                      (steps: hangup, glue, expect=N, report=TEXT, ucmd=LINE, ucmdh=LINE,
                                      ucmdr=LINE, ulctrl=OP,ACT,CODES, drain)
  utm_manager.py query PHONE_PORT REPLY_PORT   send a discovery query and print the reply
  utm_manager.py uqconn PHONE_PORT LISTEN_PORT   ask the phone to connect here, then act as "tcp"
A first argument from=ADDRESS sends the queries from that local address; to=ADDRESS sends them to
that address of the phone (both 127.0.0.1 by default); wait=SECONDS is how long a query waits for
its reply (20 by default) before it prints NO_REPLY and goes on.
Every event is printed on a line of its own and flushed.
"""
import signal
import socket
import struct
import sys

SOURCE = "127.0.0.1"
PHONE = "127.0.0.1"
WAIT = 20.0


def say(*words):
    print(*words, flush=True)


def pack(data):
    out = bytearray()
    i, n = 0, len(data)
    while i < n:
        rest = n - i
        literal = rest
        if rest >= 5:
            k = data.find(b"\0\0\0\0", i)
            if k >= 0:
                k -= i
                if k <= rest - 9:
                    literal = k
        if literal:
            out += struct.pack(">H", literal) + data[i:i + literal]
            i += literal
        if i < n:
            z = 0
            while i + z < n and data[i + z] == 0:
                z += 1
            out += struct.pack(">H", 0x8000 | z)
            i += z
    return bytes(out)


def unpack(block):
    out = bytearray()
    i = 0
    while len(block) - i >= 2:
        (count,) = struct.unpack(">H", block[i:i + 2])
        i += 2
        if count & 0x8000:
            out += bytes(count & 0x7FFF)
        else:
            out += block[i:i + count]
            i += count
    return bytes(out)


def packet(number, payload=b""):
    body = pack(payload)
    return struct.pack("<HH", number, len(body)) + body


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_packet(conn):
    head = read_exact(conn, 4)
    if head is None:
        return None, None
    number, length = struct.unpack("<HH", head)
    body = read_exact(conn, length & 0x0FFF) if length & 0x0FFF else b""
    if body is None:
        return None, None
    return number, unpack(body)


def text(field):
    return field.split(b"\0", 1)[0].decode("latin-1")


reports = []  # the texts of the reports seen so far


def describe(number, args):
    if number == 1:
        code = struct.unpack("<H", args[4:6])[0]
        reports.append(text(args[12:1037]))
        say("REPORT", code, reports[-1])
    elif number == 2:
        app, zero, inst, one = struct.unpack("<HHHB", args[:7])
        say("REGISTER", "app=%d" % app, "zero=%d" % zero, "inst=%d" % inst, "one=%d" % one,
            "dev=%s" % text(args[7:264]), "len=%d" % len(args))
    elif number == 3:
        say("DISCONNECT_NOTICE")
    elif number == 0xFFFE:
        say("CLOSE_REQUEST")
    else:
        say("CALL", number, len(args))


def command(line):
    return line.encode().ljust(257, b"\0")[:257]


def run_tcp(conn, steps):
    # Registration first: answer it with a 2-byte result. A first step "glue" holds the answer back
    # and sends it in one write with the next step's call, as a fast manager's would arrive.
    number, args = read_packet(conn)
    if number is None:
        say("CLOSED")
        return
    describe(number, args)
    if steps and steps[0] == "hangup":  # close without answering
        conn.close()
        say("HUNG_UP")
        return
    held = [packet(0xFFFF, b"\0\0")]
    if steps and steps[0] == "glue":
        steps = steps[1:]
    else:
        conn.sendall(held.pop())

    def send(data):
        conn.sendall(b"".join(held) + data)
        held.clear()

    for step in steps:
        kind, _, value = step.partition("=")
        if kind == "expect":  # read until a packet of this number arrives
            while True:
                number, args = read_packet(conn)
                if number is None:
                    say("CLOSED")
                    return
                describe(number, args)
                if number == int(value, 0):
                    break
        elif kind == "ucmd":  # call 3, expect the 2-byte result or a close
            send(packet(3, command(value)))
            while True:
                number, args = read_packet(conn)
                if number is None:
                    say("CLOSED")
                    return
                if number == 0xFFFF:
                    say("UCMD_RESULT", struct.unpack("<H", args)[0])
                    break
                describe(number, args)
                if number == 0xFFFE:
                    break
        elif kind == "report":  # read until a report whose text holds the value has arrived
            while not any(value in seen for seen in reports):
                number, args = read_packet(conn)
                if number is None:
                    say("CLOSED")
                    return
                describe(number, args)
        elif kind == "ucmdh":  # call 3 held back with the registration's answer, its result not read
            held.append(packet(3, command(value)))
        elif kind == "ucmdr":
            send(packet(4, command(value)))
        elif kind == "ulctrl":  # operation,action,code,code...
            fields = [int(v) for v in value.split(",")]
            codes = fields[2:] + [0] * (256 - len(fields[2:]))
            send(packet(5, struct.pack("<BB256H", fields[0], fields[1], *codes)))
        elif kind == "drain":  # print everything until the phone closes
            while True:
                number, args = read_packet(conn)
                if number is None:
                    say("CLOSED")
                    return
                describe(number, args)


def serve(port, steps):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(1)
    say("LISTENING", server.getsockname()[1])
    conn, peer = server.accept()
    say("ACCEPTED", peer[1])
    run_tcp(conn, steps)
    conn.close()
    if steps[:1] == ["hangup"]:  # refuse later attempts too, until ended
        server.close()
        while True:
            signal.pause()


def query(phone_port, reply_port, connect_after, listen_port, steps):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((SOURCE, reply_port))
    udp.settimeout(WAIT)
    q = struct.pack("<HHH", reply_port, 0xFFFF, 0xFFFF) + b"*".ljust(257, b"\0") + b"\0"
    udp.sendto(packet(5, q), (PHONE, phone_port))
    while True:
        try:
            data, sender = udp.recvfrom(2048)
        except socket.timeout:
            say("NO_REPLY")
            break
        number, length = struct.unpack("<HH", data[:4])
        args = unpack(data[4:4 + (length & 0x0FFF)])
        if number == 0:  # the phone's connection test: answer with a 2-byte zero result
            udp.sendto(packet(0xFFFF, b"\0\0"), sender)
        elif number == 6:
            app, inst, one = struct.unpack("<HHB", args[:5])
            say("REPLY", "app=%d" % app, "inst=%d" % inst, "one=%d" % one, "dev=%s" % text(args[5:262]),
                "mac=%s" % text(args[262:275]), "len=%d" % len(args))
            break
        elif number == 0xFFFE:
            say("CLOSE_REQUEST")
    if connect_after:
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((SOURCE, listen_port))
        server.listen(1)
        udp.sendto(packet(6), (PHONE, phone_port))
        say("ASKED")
        conn, peer = server.accept()
        say("ACCEPTED", peer[1])
        run_tcp(conn, steps)


def main():
    global SOURCE, PHONE, WAIT
    while sys.argv[1].startswith(("from=", "to=", "wait=")):
        kind, _, value = sys.argv.pop(1).partition("=")
        if kind == "from":
            SOURCE = value
        elif kind == "wait":
            WAIT = float(value)
        else:
            PHONE = value
    mode = sys.argv[1]
    if mode == "tcp":
        serve(int(sys.argv[2]), sys.argv[3:])
    elif mode == "query":
        query(int(sys.argv[2]), int(sys.argv[3]), False, 0, [])
    elif mode == "uqconn":
        query(int(sys.argv[2]), int(sys.argv[3]), True, int(sys.argv[4]), sys.argv[5:])


if __name__ == "__main__":
    main()
