#!/usr/bin/env python3
# An incoming call that rings and is cancelled, measured from outside on kx7 beside baresip (the answering
# side, ringing by hand) in the same run: SIPp sends INVITE, waits for 180, sends CANCEL, takes 200 and
# 487 and acknowledges, at 20 and at 200 calls a second, three interleaved rounds.
#
# Usage (as root): bench/incoming_call_bench.py [--kx7 build/release/src/app/kx7] [--rounds 3]
#                  [--calls-slow 200] [--calls-fast 1000] [--flood 10000]
# Runs in a network namespace of its own; needs sipp, baresip, dumpcap and tshark. Prints for each
# process, rate and round:
#   - the INVITE -> 180 latency, median and 99th percentile, from the timestamps of a packet capture on
#     loopback (dumpcap; the kernel's time of each datagram, so neither SIPp's own scheduling nor its
#     -trace_rtt clock is in it);
#   - the CPU time per INVITE/CANCEL cycle of the whole process (the scheduler's run time of each of its
#     threads, /proc/<pid>/task/<tid>/schedstat, nanoseconds), over the run and one second after it;
#   - the resident size (VmRSS) at idle, after the rounds, and after a flood of --flood cycles at 200/s
#     once the transactions' timers (32 s) have run out and the phone has been quiet for 45 s, with the CPU per cycle of the flood;
# and the ratios kx7 / baresip. A call that finds both of the phone's lines ringing is refused 486 (counted as busy).
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from long_call_run import REGISTRAR, rss_kib  # the registrar that answers the phone's REGISTER once

HERE = os.path.dirname(os.path.abspath(__file__))
PHONE_PORT, REGISTRAR_PORT, BARESIP_PORT, FIRST_CALLER_PORT = 5060, 5070, 5080, 5100
SETTLE_S = 45  # a transaction's memory (Timer J/K, 32 s), and kx7 hands freed memory back after 40 s without events

CALLER = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="ring-and-cancel">
  <send retrans="500">
    <![CDATA[

      INVITE sip:2001@127.0.0.1:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-invite
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:2001@127.0.0.1:[remote_port]>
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
      m=audio 40000 RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="486" optional="true" next="ack" />
  <recv response="180" />
  <send>
    <![CDATA[

      CANCEL sip:2001@127.0.0.1:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-invite
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:2001@127.0.0.1:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 CANCEL
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
  <recv response="487" />
  <label id="ack" />
  <send>
    <![CDATA[

      ACK sip:2001@127.0.0.1:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-[call_number]-invite
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
</scenario>
"""


def cpu_us(pid):
    """CPU time of the process's threads now alive, microseconds (the scheduler's nanoseconds)."""
    total = 0
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1000.0


def wait_udp_bound(port, seconds):
    deadline = time.monotonic() + seconds
    needle = f":{port:04X} "
    while time.monotonic() < deadline:
        with open("/proc/net/udp") as f:
            if any(needle in line.split("\n")[0][:30] for line in f):
                return True
        time.sleep(0.05)
    return False


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(p / 100.0 * len(ordered) + 0.5)) - 1))]


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="kx7_incoming_call_")
        self.scenario = os.path.join(self.work, "caller.xml")
        with open(self.scenario, "w") as f:
            f.write(CALLER)
        with open(os.path.join(self.work, "registrar.xml"), "w") as f:
            f.write(REGISTRAR)
        self.next_port = FIRST_CALLER_PORT
        self.procs = []

    def spawn(self, argv, name, cwd=None):
        out = open(os.path.join(self.work, name + ".out"), "w")
        p = subprocess.Popen(argv, cwd=cwd or self.work, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p

    def start_kx7(self):
        data = os.path.join(self.work, "data")
        os.mkdir(data, 0o700)
        with open(os.path.join(data, "QelWren.cfg"), "w") as f:
            f.write("[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n"
                    f"[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nPROXY_PORT={REGISTRAR_PORT}\n"
                    f"REGISTER_W_PROXY=Yes\nPHONE_SIP_PORT={PHONE_PORT}\n[KX7_CONFIG]\nSERIAL_NO=000000000000\n\0")
        registrar = subprocess.Popen(["sipp", "-sf", os.path.join(self.work, "registrar.xml"), "-i", "127.0.0.1",
                                      "-p", str(REGISTRAR_PORT), "-m", "1", "-timeout", "120s", "-timeout_error",
                                      "-nostdin"], cwd=self.work, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        wait_udp_bound(REGISTRAR_PORT, 10)
        kx7 = self.spawn([self.args.kx7, "-e", "-nfs", "-hif", "lo", "-hip", "127.0.0.1"], "kx7", cwd=data)
        if registrar.wait(timeout=120) != 0:
            sys.exit(f"kx7 did not register; see {self.work}")
        return kx7

    def start_baresip(self):
        folder = os.path.join(self.work, "baresip")
        os.mkdir(folder)
        with open(os.path.join(folder, "config"), "w") as f:
            f.write(f"poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:{BARESIP_PORT}\n"
                    "audio_player aubridge,nil\naudio_source aubridge,nil\naudio_alert aubridge,nil\n"
                    "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aubridge.so\n"
                    "module_app account.so\n")
        with open(os.path.join(folder, "accounts"), "w") as f:
            f.write("<sip:2001@127.0.0.1>;regint=0;answermode=manual\n")
        baresip = self.spawn(["baresip", "-4", "-f", folder], "baresip")
        if not wait_udp_bound(BARESIP_PORT, 10):
            sys.exit(f"baresip did not start; see {self.work}")
        return baresip

    def calls(self, port, rate, count):
        """SIPp runs count cycles at the rate against the port; its own local port names the run in the capture."""
        local = self.next_port
        self.next_port += 1
        log = os.path.join(self.work, f"sipp-{local}.log")
        code = subprocess.run(["sipp", "-sf", self.scenario, f"127.0.0.1:{port}", "-i", "127.0.0.1", "-p", str(local),
                               "-r", str(rate), "-m", str(count), "-l", str(count), "-timeout", "600s",
                               "-timeout_error", "-nostdin", "-trace_screen", "-screen_file", log],
                              cwd=self.work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        return local, code

    def latencies(self, pcap):
        """INVITE -> first 180 of each call, ms, by the caller's local port (one per run)."""
        ports = [PHONE_PORT, BARESIP_PORT] + list(range(FIRST_CALLER_PORT, self.next_port))
        argv = ["tshark", "-r", pcap, "-n", "-Y", "sip"]
        for port in ports:
            argv += ["-d", f"udp.port=={port},sip"]
        argv += ["-T", "fields", "-E", "separator=|", "-e", "frame.time_epoch", "-e", "udp.srcport", "-e",
                 "udp.dstport", "-e", "sip.Call-ID", "-e", "sip.Method", "-e", "sip.Status-Code"]
        out = subprocess.run(argv, capture_output=True, text=True).stdout
        invites, runs, self.busy = {}, {}, {}
        for line in out.splitlines():
            fields = line.split("|")
            if len(fields) < 6:
                continue
            when, source, target, call, method, status = fields[:6]
            if method == "INVITE" and call not in invites:
                invites[call] = (float(when), int(source))
            elif status == "486":
                self.busy[int(target)] = self.busy.get(int(target), 0) + 1
            elif status == "180" and call in invites:
                sent, local = invites.pop(call)
                if int(target) == local:
                    runs.setdefault(local, []).append((float(when) - sent) * 1000.0)
        return runs

    def run(self):
        args = self.args
        kx7 = self.start_kx7()
        baresip = self.start_baresip()
        targets = {"kx7": (kx7, PHONE_PORT), "baresip": (baresip, BARESIP_PORT)}
        time.sleep(3)  # the start-up's last screens and timers
        idle = {name: rss_kib(p.pid) for name, (p, _) in targets.items()}

        pcap = os.path.join(self.work, "calls.pcapng")
        capture = subprocess.Popen(["dumpcap", "-q", "-i", "lo", "-f", "udp", "-w", pcap],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        results = []  # (round, rate, name, local port, calls, sipp code, cpu us)
        for r in range(args.rounds):
            for rate, count in ((20, args.calls_slow), (200, args.calls_fast)):
                order = ["kx7", "baresip"] if r % 2 == 0 else ["baresip", "kx7"]
                for name in order:
                    proc, port = targets[name]
                    before = cpu_us(proc.pid)
                    local, code = self.calls(port, rate, count)
                    time.sleep(1)
                    results.append((r + 1, rate, name, local, count, code, cpu_us(proc.pid) - before))
        time.sleep(1)
        capture.terminate()
        capture.wait()
        after_rounds = {name: rss_kib(p.pid) for name, (p, _) in targets.items()}
        runs = self.latencies(pcap)

        flood = {}
        if args.flood > 0:
            start = {name: cpu_us(p.pid) for name, (p, _) in targets.items()}
            for name in ("kx7", "baresip"):
                _, code = self.calls(targets[name][1], 200, args.flood)
                flood[name] = code
            time.sleep(SETTLE_S)
            flood_cpu = {name: cpu_us(p.pid) - start[name] for name, (p, _) in targets.items()}
            after_flood = {name: rss_kib(p.pid) for name, (p, _) in targets.items()}

        for p in self.procs:
            p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()

        failed = False
        print("INVITE -> 180 from the capture (ms), CPU per INVITE/CANCEL cycle (us):")
        print(f"{'round':>5} {'rate':>5} {'process':>8} {'calls':>6} {'median':>8} {'p99':>8} {'cpu/cycle':>10} {'busy':>5}  sipp")
        summary = {}
        for r, rate, name, local, count, code, cpu in results:
            values = runs.get(local, [])
            failed |= code != 0 or len(values) + self.busy.get(local, 0) < count
            med = statistics.median(values) if values else float("nan")
            p99 = percentile(values, 99) if values else float("nan")
            summary.setdefault((rate, name), []).append((med, p99, cpu / count))
            print(f"{r:>5} {rate:>5} {name:>8} {len(values):>6} {med:>8.3f} {p99:>8.3f} {cpu / count:>10.1f} {self.busy.get(local, 0):>5}  "
                  f"{'ok' if code == 0 else 'exit ' + str(code)}")
        print("\nratios kx7 / baresip (median of the rounds):")
        for rate in (20, 200):
            k, b = summary.get((rate, "kx7"), []), summary.get((rate, "baresip"), [])
            if not k or not b:
                continue
            for i, what in enumerate(("INVITE->180 median", "INVITE->180 p99", "CPU per cycle")):
                kv = statistics.median(x[i] for x in k)
                bv = statistics.median(x[i] for x in b)
                unit = "us" if i == 2 else "ms"
                print(f"  {rate:>3}/s {what:<19} kx7 {kv:9.3f} {unit}  baresip {bv:9.3f} {unit}  ratio {kv / bv:5.2f}")
        print("\nresident size (KiB):")
        for name in ("kx7", "baresip"):
            line = f"  {name:>8} idle {idle[name]:>7}  after the rounds {after_rounds[name]:>7}"
            if flood:
                line += (f"  after {args.flood} cycles and {SETTLE_S} s {after_flood[name]:>7} "
                         f"({after_flood[name] - idle[name]:+d} from idle)  CPU per cycle of the flood "
                         f"{flood_cpu[name] / args.flood:.1f} us  sipp {'ok' if flood[name] == 0 else 'exit ' + str(flood[name])}")
                failed |= flood[name] != 0
            print(line)
        if flood:
            print(f"  ratio idle {idle['kx7'] / idle['baresip']:.2f}, CPU per cycle of the flood "
                  f"{flood_cpu['kx7'] / max(1.0, flood_cpu['baresip']):.2f}")
        if failed:
            print(f"some calls failed; see {self.work}")
            return 1
        if not args.keep:
            shutil.rmtree(self.work, ignore_errors=True)
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--kx7", default=os.path.join(HERE, "..", "build", "release", "src", "app", "kx7"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls-slow", type=int, default=200)
    parser.add_argument("--calls-fast", type=int, default=1000)
    parser.add_argument("--flood", type=int, default=10000)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.kx7 = os.path.abspath(args.kx7)
    if args.inner:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        sys.exit(Bench(args).run())
    argv = [sys.executable, os.path.abspath(__file__), "--inner"] + [a for a in sys.argv[1:] if a != "--inner"]
    if "--kx7" not in sys.argv:
        argv += ["--kx7", args.kx7]
    os.execvp("unshare", ["unshare", "-n", "-u", "-u"] + argv)


if __name__ == "__main__":
    main()
