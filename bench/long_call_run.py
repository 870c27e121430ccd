#!/usr/bin/env python3
# A long call measured from outside: kx7 (auto-answering its proxy's calls) in a call with a paced RTP
# end point for a given time (10 minutes by default); its send clock against wall time and its memory.
#
# Usage (as root, on an unloaded machine): bench/long_call_run.py [--seconds 600] [--kx7 build/release/src/app/kx7]
# Runs in a network namespace of its own; needs sipp. Prints:
#   - the RTP timestamps' advance against the arrival times of kx7's packets (drift in ms, +: ahead),
#     the packets and their sequence gaps, the longest pause between two packets and the pauses over 40 ms;
#   - kx7's RSS before the call, at its end and some seconds after the hang-up;
#   - the RTCP packet types kx7 sent (a BYE ends the stream) and the interarrival jitter its last report
#     gave for the peer's stream; with --late-ms every other packet of the peer leaves that much late, a
#     stream whose jitter (RFC 3550 6.4.1) tends to that many ms.
import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PHONE_PORT, PROXY_PORT, CALLER_PORT, MEDIA_PORT = 5060, 5070, 5071, 40000

REGISTRAR = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="registrar">
  <recv request="REGISTER" />
  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Contact:]
      Expires: 3600
      Content-Length: 0

    ]]>
  </send>
</scenario>
"""

CALLER = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="caller">
  <send retrans="500">
    <![CDATA[

      INVITE sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-invite
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:2001@127.0.0.1:@PHONE@>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:3001@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=alice 53655765 2353687637 IN IP4 127.0.0.1
      s=-
      c=IN IP4 127.0.0.1
      t=0 0
      m=audio @MEDIA@ RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="180" optional="true" />
  <recv response="200" rrs="true">
    <action>
      <ereg regexp="&lt;(sip:[^&gt;]*)&gt;" search_in="hdr" header="Contact:" assign_to="contact_all,contact" />
      <ereg regexp=".*" search_in="hdr" header="To:" check_it="true" assign_to="callee" />
    </action>
  </recv>
  <Reference variables="contact_all,callee" />
  <send>
    <![CDATA[

      ACK [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="@TALK@" />
  <send retrans="500">
    <![CDATA[

      BYE [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To:[$callee]
      Call-ID: [call_id]
      CSeq: 2 BYE
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
</scenario>
"""


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


class MediaPeer:
    """The far end: records kx7's RTP (arrival, sequence, timestamp) and RTCP, and sends a paced PCMU
    stream back to where kx7's packets come from, one packet every 20 ms on an absolute schedule."""

    def __init__(self, late_ms=0.0):
        self.late = late_ms / 1000.0
        self.jitter = []  # the jitter word of each report block kx7 sent
        self.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rtp.bind(("127.0.0.1", MEDIA_PORT))
        self.rtp.settimeout(0.5)
        self.rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rtcp.bind(("127.0.0.1", MEDIA_PORT + 1))
        self.rtcp.settimeout(0.5)
        self.packets = []  # (arrival ns, seq, timestamp)
        self.rtcp_types = []  # one list of packet types per compound packet
        self.peer = None
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=f, daemon=True) for f in (self.receive, self.receive_rtcp, self.send)]
        for t in self.threads:
            t.start()

    def receive(self):
        while not self.stop.is_set():
            try:
                data, source = self.rtp.recvfrom(2048)
            except socket.timeout:
                continue
            now = time.monotonic_ns()
            if len(data) < 12 or data[0] >> 6 != 2:
                continue
            seq, ts = struct.unpack("!HI", data[2:8])
            self.packets.append((now, seq, ts))
            self.peer = source

    def receive_rtcp(self):
        while not self.stop.is_set():
            try:
                data, _ = self.rtcp.recvfrom(2048)
            except socket.timeout:
                continue
            types, at = [], 0
            while at + 4 <= len(data):
                types.append(data[at + 1])
                # An SR with one report block: its jitter word follows the 24 bytes of sender information.
                if data[at + 1] == 200 and data[at] & 0x1F and at + 44 <= len(data):
                    self.jitter.append(struct.unpack("!I", data[at + 40:at + 44])[0])
                at += (struct.unpack("!H", data[at + 2:at + 4])[0] + 1) * 4
            self.rtcp_types.append(types)

    def send(self):
        seq, ts, start, n = 1, 0, None, 0
        payload = bytes([0xFF]) * 160
        while not self.stop.is_set():
            if self.peer is None:
                time.sleep(0.02)
                continue
            if start is None:
                start = time.monotonic()
            due = start + n * 0.02 + (self.late if n % 2 else 0.0)
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            header = struct.pack("!BBHII", 0x80, 0, seq & 0xFFFF, ts & 0xFFFFFFFF, 0x51515151)
            self.rtp.sendto(header + payload, self.peer)
            seq, ts, n = seq + 1, ts + 160, n + 1

    def close(self):
        self.stop.set()
        for t in self.threads:
            t.join()


def analyse(packets):
    if len(packets) < 2:
        return None
    first, last = packets[0], packets[-1]
    wall_ms = (last[0] - first[0]) / 1e6
    # Timestamps unwrapped modulo 2^32.
    ts_span = (last[2] - first[2]) & 0xFFFFFFFF
    ts_ms = ts_span / 8.0
    gaps = [(b[0] - a[0]) / 1e6 for a, b in zip(packets, packets[1:])]
    pauses = [((b[0] - first[0]) / 1e9, (b[0] - a[0]) / 1e6) for a, b in zip(packets, packets[1:]) if b[0] - a[0] > 40e6]
    seq_gaps = sum(1 for a, b in zip(packets, packets[1:]) if (b[1] - a[1]) & 0xFFFF != 1)
    return {
        "packets": len(packets),
        "expected": int(round(wall_ms / 20.0)) + 1,
        "wall_ms": wall_ms,
        "timestamp_ms": ts_ms,
        "drift_ms": ts_ms - wall_ms,
        "longest_pause_ms": max(gaps),
        "pauses_over_40ms": len(pauses),
        "pauses": pauses,
        "sequence_gaps": seq_gaps,
    }


def inner(args):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp(prefix="kx7_long_call_")
    data = os.path.join(work, "data")
    os.mkdir(data, 0o700)
    with open(os.path.join(data, "QelWren.cfg"), "w") as f:
        f.write("[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n"
                f"[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nPROXY_PORT={PROXY_PORT}\nREGISTER_W_PROXY=Yes\n"
                f"PHONE_SIP_PORT={PHONE_PORT}\n[AUDIO_INFO]\nINT_CALL_ANSWER=1\n[KX7_CONFIG]\nSERIAL_NO=000000000000\n\0")
    for name, text in (("registrar", REGISTRAR), ("caller", CALLER)):
        text = text.replace("@PHONE@", str(PHONE_PORT)).replace("@MEDIA@", str(MEDIA_PORT))
        text = text.replace("@TALK@", str(int(args.seconds * 1000)))
        with open(os.path.join(work, name + ".xml"), "w") as f:
            f.write(text)

    def sipp(name, extra, limit):
        return subprocess.Popen(["sipp", "-sf", os.path.join(work, name + ".xml"), "-i", "127.0.0.1", "-m", "1",
                                 "-timeout", limit, "-timeout_error", "-nostdin", "-trace_err",
                                 "-error_file", os.path.join(work, name + ".errors")] + extra,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)

    registrar = sipp("registrar", ["-p", str(PROXY_PORT)], "120s")
    time.sleep(0.5)
    out = open(os.path.join(work, "kx7.out"), "w")
    kx7 = subprocess.Popen([args.kx7, "-e", "-nfs"], cwd=data, stdout=out, stderr=subprocess.STDOUT)
    try:
        if registrar.wait(timeout=120) != 0:
            sys.exit(f"the phone did not register; see {work}")
        time.sleep(args.settle)
        rss_before = rss_kib(kx7.pid)
        media = MediaPeer(args.late_ms)
        caller = sipp("caller", [f"127.0.0.1:{PHONE_PORT}", "-p", str(CALLER_PORT)], f"{int(args.seconds) + 120}s")
        samples = []
        started = time.monotonic()
        while caller.poll() is None:
            time.sleep(1)
            if int(time.monotonic() - started) % 60 == 0:
                samples.append((int(time.monotonic() - started), rss_kib(kx7.pid)))
        rss_end = rss_kib(kx7.pid)
        time.sleep(args.settle)
        rss_after = rss_kib(kx7.pid)
        media.close()
        failed = caller.returncode != 0
        if failed:
            print(f"the caller failed ({caller.returncode}); see {work}")
    finally:
        kx7.terminate()
        kx7.wait(timeout=60)
        registrar.kill()

    result = analyse(media.packets)
    print(f"kx7 {args.kx7}, call of {args.seconds:.0f} s")
    if result:
        print(f"  packets from kx7        {result['packets']} (expected {result['expected']}), sequence gaps {result['sequence_gaps']}")
        print(f"  wall time of the stream {result['wall_ms']:.1f} ms")
        print(f"  RTP timestamp advance   {result['timestamp_ms']:.1f} ms")
        print(f"  drift (timestamps-wall) {result['drift_ms']:+.1f} ms")
        print(f"  longest pause           {result['longest_pause_ms']:.1f} ms, pauses over 40 ms: {result['pauses_over_40ms']}")
        if result["pauses"]:
            print("  pauses (s into the stream: ms) " + ", ".join(f"{at:.1f}: {ms:.0f}" for at, ms in result["pauses"][:30]))
    else:
        print("  no RTP from kx7")
    print(f"  RSS before the call     {rss_before} KiB")
    for second, rss in samples:
        print(f"  RSS at {second:4d} s           {rss} KiB")
    print(f"  RSS at the call's end   {rss_end} KiB ({rss_end - rss_before:+d} KiB)")
    print(f"  RSS {args.settle:.0f} s after hang-up  {rss_after} KiB ({rss_after - rss_before:+d} KiB)")
    if not failed:
        shutil.rmtree(work, ignore_errors=True)
    last = media.rtcp_types[-1] if media.rtcp_types else []
    print(f"  RTCP compounds from kx7 {len(media.rtcp_types)}, the last one's types {last}")
    if media.jitter:
        print(f"  jitter kx7 reported     {media.jitter[-1]} timestamp units ({media.jitter[-1] / 8.0:.2f} ms) in its last"
              f" report; the peer sent every other packet {args.late_ms:g} ms late")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--late-ms", type=float, default=0)
    parser.add_argument("--kx7", default=os.path.join(HERE, "..", "build", "release", "src", "app", "kx7"))
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.kx7 = os.path.abspath(args.kx7)
    if args.inner:
        inner(args)
        return
    os.execvp("unshare", ["unshare", "-n", "-u", sys.executable, os.path.abspath(__file__), "--inner", "--seconds",
                          str(args.seconds), "--settle", str(args.settle), "--late-ms", str(args.late_ms), "--kx7",
                          args.kx7])


if __name__ == "__main__":
    main()
