#!/usr/bin/env python3
# An incoming call that rings and is cancelled, measured from outside on kx7 beside baresip (the answering
# side, ringing by hand) in the same run: SIPp sends INVITE, waits for 180, sends CANCEL, takes 200 and
# 487 and acknowledges, at 20 and at 200 calls a second, three interleaved rounds, with both data folders
# on disk and a process beside them that keeps writing and syncing the same disk; at 20/s also with both
# phones held to one CPU and to two CPUs (the same CPUs for both, taskset of every thread), SIPp, the
# capture and the disk writer on the other CPUs.
#
# Usage (as root): bench/incoming_call_bench.py [--kx7 build/release/src/app/kx7] [--rounds 3]
#                  [--calls-slow 200] [--calls-fast 1000] [--flood 10000] [--work-dir build]
#                  [--no-disk-writer] [--no-syncs] [--no-pinned]
# Runs in a network namespace of its own (loopback only); needs sipp, baresip, dumpcap and tshark, and
# strace for the count of syncs, taskset for the pinned runs. Prints for each process, rate, CPU set and
# round:
#   - the calls that did not ring beside those that rang: the 486 kx7 gave while both its lines rang
#     (from the capture: two other calls had their 180 and not yet their final answer), the calls refused
#     otherwise (503, a 486 with a line free, any other final answer but 487) and those with no answer;
#   - the INVITE -> 180 latency, median and 99th percentile, from the timestamps of a packet capture on
#     loopback (dumpcap; the kernel's time of each datagram, so neither SIPp's own scheduling nor its
#     -trace_rtt clock is in it);
#   - the CPU time per INVITE/CANCEL cycle of the whole process (its CPU-time clock, in ns: every thread,
#     those that ended too), over the run and one second after it;
#   - in a run of its own before the rounds (--sync-calls at 20/s), the syncs kx7 made (fsync, fdatasync,
#     sync_file_range, syncfs, sync, msync; strace -f with a seccomp filter), per second and by thread name,
#     and whether a thread of the call path made one: strace slows the process, so only these counts are
#     taken from that run;
#   - the resident size (VmRSS) at idle, after the rounds, and after a flood of --flood cycles at 200/s
#     once the transactions' timers (32 s) have run out and the phone has been quiet for 45 s, with the CPU
#     per cycle of the flood;
# and the ratios kx7 / baresip. It exits 2 with the reason when it cannot measure (a program missing, a
# peer that does not start, a run of which nothing arrived), and 1 when a call of a round was refused other
# than with a 486 while both lines rang, or had no answer (the counts are printed), or SIPp reported a
# failure.
import argparse
import multiprocessing
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from long_call_run import REGISTRAR, rss_kib  # the registrar that answers the phone's REGISTER once

HERE = os.path.dirname(os.path.abspath(__file__))
PHONE_PORT, REGISTRAR_PORT, BARESIP_PORT, FIRST_CALLER_PORT = 5060, 5070, 5080, 5100
# The lines of each phone by its SIP port: kx7 has two, and answers 486 to a call while both ring;
# baresip takes any number of calls.
LINES = {PHONE_PORT: 2}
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
  <recv response="503" optional="true" next="ack" />
  <recv response="180" />
  <send retrans="500">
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


# Threads that take calls: none of them may wait for the disk.
CALL_PATH = ("SIP_network", "SIP_dispatch", "SIP_Delay_Req", "KX7phone", "kx7")
SYNCS = "fsync,fdatasync,sync_file_range,syncfs,sync,msync"


class CannotMeasure(Exception):
    pass


def cpu_us(pid):
    """CPU time of the whole process, every thread (also those that ended), microseconds: the kernel's own
    count in nanoseconds, read through the process's CPU-time clock (the id clock_getcpuclockid gives: the
    complement of the process id shifted left by 3, with 2 for the scheduler's clock). utime + stime of
    /proc/<pid>/stat count the same in 10 ms ticks: up to 50 us a cycle off over 200 cycles."""
    return time.clock_gettime_ns(((~pid) << 3) | 2) / 1000.0


def thread_names(pid):
    names = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/comm") as f:
                names[int(tid)] = f.read().strip()
        except OSError:
            pass
    return names


def disk_writer(folder, stop_file):
    """Keeps the disk busy as another program would: 1 MiB written and synced at a time over a 64 MiB file."""
    path = os.path.join(folder, "disk-writer.bin")
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        n = 0
        while not os.path.exists(stop_file):
            f.seek((n % 64) << 20)
            f.write(block)
            f.flush()
            os.fsync(f.fileno())
            n += 1
    os.unlink(path)


def wait_udp_bound(port, seconds):
    deadline = time.monotonic() + seconds
    needle = f":{port:04X} "
    while time.monotonic() < deadline:
        with open("/proc/net/udp") as f:
            if any(needle in line.split("\n")[0][:30] for line in f):
                return True
        time.sleep(0.05)
    return False


def cpu_sets():
    """The CPUs the phones are held to in the pinned runs (one, two) and those left for the rest, or None."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 4:
        return None
    # The last CPUs: the first ones take most of the machine's interrupts.
    return {"1 CPU": cpus[-1:], "2 CPUs": cpus[-2:]}, cpus[:-2]


def cpu_list(cpus):
    return ",".join(str(c) for c in cpus)


def pin(pid, cpus):
    """Holds every thread of the process to the CPUs (threads it starts later inherit their creator's set)."""
    if subprocess.run(["taskset", "-a", "-p", "-c", cpu_list(cpus), str(pid)], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        raise CannotMeasure(f"taskset could not hold process {pid} to CPUs {cpu_list(cpus)}")


def end_processes(procs):
    """Asks each process still running to end, then waits for each (30 s, then kills it)."""
    for p in procs:
        if p.poll() is None:
            p.terminate()
    for p in procs:
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(p / 100.0 * len(ordered) + 0.5)) - 1))]


class Child:
    """A process this program did not start itself (kx7 under strace): known by its id."""

    def __init__(self, pid):
        self.pid = pid


class Bench:
    def __init__(self, args):
        self.args = args
        os.makedirs(args.work_dir, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="kx7_incoming_call_", dir=args.work_dir)
        self.scenario = os.path.join(self.work, "caller.xml")
        with open(self.scenario, "w") as f:
            f.write(CALLER)
        with open(os.path.join(self.work, "registrar.xml"), "w") as f:
            f.write(REGISTRAR)
        self.next_port = FIRST_CALLER_PORT
        self.procs = []
        self.kx7_pid = None
        self.strace_out = None
        sets = cpu_sets() if args.pinned else None
        self.pinned, self.rest = sets if sets else ({}, [])
        # SIPp, the capture and the disk writer keep off the CPUs the phones are held to.
        self.elsewhere = ["taskset", "-c", cpu_list(self.rest)] if self.rest else []

    def spawn(self, argv, name, cwd=None):
        out = open(os.path.join(self.work, name + ".out"), "w")
        p = subprocess.Popen(argv, cwd=cwd or self.work, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p

    def start_kx7(self, traced=False):
        """kx7 registered at a one-shot registrar; traced, under strace for its syncs (the process strace runs)."""
        data = os.path.join(self.work, "data-traced" if traced else "data")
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
        argv = [self.args.kx7, "-e", "-nfs", "-hif", "lo", "-hip", "127.0.0.1"]
        if traced:
            self.strace_out = os.path.join(self.work, "syncs.strace")
            argv = ["strace", "-f", "-qq", "--seccomp-bpf", "-ttt", "-e", f"trace={SYNCS}", "-o", self.strace_out,
                    "--"] + argv
        process = self.spawn(argv, "kx7-traced" if traced else "kx7", cwd=data)
        kx7 = self.traced_child(process) if traced else process
        self.kx7_pid = kx7.pid
        try:
            registered = registrar.wait(timeout=120) == 0
        except subprocess.TimeoutExpired:
            registrar.kill()
            registered = False
        if not registered:
            raise CannotMeasure(f"kx7 did not register; see {self.work}")
        return kx7, process

    def count_syncs(self):
        """A run of its own at 20/s with kx7 under strace (which slows it: no other figure is taken from it)."""
        kx7, process = self.start_kx7(traced=True)
        time.sleep(3)
        start = time.time()
        _, code = self.calls(PHONE_PORT, 20, self.args.sync_calls)
        time.sleep(1)
        end = time.time()
        names = thread_names(kx7.pid)
        os.kill(kx7.pid, signal.SIGTERM)
        self.kx7_pid = None
        process.wait(timeout=60)
        return self.syncs(names, [(start, end)]), end - start, code

    def stop_all(self):
        """Ends what this run started (kx7 first: under strace it is not one of the processes started here)."""
        if self.kx7_pid:
            try:
                os.kill(self.kx7_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.kx7_pid = None
        end_processes(self.procs)

    def traced_child(self, tracer):
        """The process strace started: its only child."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as f:
                    children = f.read().split()
            except OSError:
                children = []
            if children:
                return Child(int(children[0]))
            if tracer.poll() is not None:
                break
            time.sleep(0.05)
        raise CannotMeasure(f"kx7 did not start under strace; see {self.work}/kx7.out")

    def syncs(self, names, spans):
        """The syncs kx7 made within the spans (monotonic -> epoch pairs), by thread name."""
        counts = {}
        with open(self.strace_out) as f:
            for line in f:
                parts = line.split(None, 2)
                if len(parts) < 3 or "(" not in parts[2]:
                    continue
                try:
                    tid, when = int(parts[0]), float(parts[1])
                except ValueError:
                    continue
                if any(start <= when <= end for start, end in spans):
                    name = names.get(tid, f"thread {tid}")
                    counts[name] = counts.get(name, 0) + 1
        return counts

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
            raise CannotMeasure(f"baresip did not start; see {self.work}/baresip.out")
        return baresip

    def calls(self, port, rate, count):
        """SIPp runs count cycles at the rate against the port; its own local port names the run in the capture."""
        local = self.next_port
        self.next_port += 1
        log = os.path.join(self.work, f"sipp-{local}.log")
        code = subprocess.run(self.elsewhere + ["sipp", "-sf", self.scenario, f"127.0.0.1:{port}", "-i", "127.0.0.1", "-p", str(local),
                               "-r", str(rate), "-m", str(count), "-l", str(count), "-timeout", "600s",
                               "-timeout_error", "-nostdin", "-trace_screen", "-screen_file", log],
                              cwd=self.work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        return local, code

    def latencies(self, pcap):
        """INVITE -> first 180 of each call, ms, by the caller's local port (one per run); the refusals (a
        final answer other than the CANCEL's 487 before any 180) by that port too, in self.busy those that
        were a 486 given while every line of the phone rang (LINES) and in self.refused the others."""
        ports = [PHONE_PORT, BARESIP_PORT] + list(range(FIRST_CALLER_PORT, self.next_port))
        argv = ["tshark", "-r", pcap, "-n", "-Y", "sip"]
        for port in ports:
            argv += ["-d", f"udp.port=={port},sip"]
        argv += ["-T", "fields", "-E", "separator=|", "-e", "frame.time_epoch", "-e", "udp.srcport", "-e",
                 "udp.dstport", "-e", "sip.Call-ID", "-e", "sip.Method", "-e", "sip.Status-Code"]
        out = subprocess.run(argv, capture_output=True, text=True).stdout
        calls = {}  # Call-ID -> {"sent", "local", "phone", "rang", "final": (time, status)}
        for line in out.splitlines():
            fields = line.split("|")
            if len(fields) < 6:
                continue
            when, source, target, call, method, status = fields[:6]
            if method == "INVITE" and call not in calls:
                calls[call] = {"sent": float(when), "local": int(source), "phone": int(target)}
            elif status and call in calls and int(target) == calls[call]["local"]:
                c = calls[call]
                if status == "180" and "rang" not in c and "final" not in c:
                    c["rang"] = float(when)
                elif status[0] in "3456" and "final" not in c:
                    c["final"] = (float(when), status)
        # The phone's lines that were ringing: a line is taken when the INVITE is, just before its 180, and
        # free again when the 487 (or another final answer) of that call leaves.
        rings = {}  # phone port -> [(180 sent, final answer sent)]
        for c in calls.values():
            if "rang" in c:
                rings.setdefault(c["phone"], []).append((c["rang"], c["final"][0] if "final" in c else float("inf")))
        runs, self.busy, self.refused = {}, {}, {}
        for c in calls.values():
            local = c["local"]
            if "rang" in c:
                runs.setdefault(local, []).append((c["rang"] - c["sent"]) * 1000.0)
            elif "final" in c:
                when, status = c["final"]
                lines = LINES.get(c["phone"])
                ringing = sum(1 for start, end in rings.get(c["phone"], ()) if start < when < end)
                if status == "486" and lines is not None and ringing >= lines:
                    self.busy[local] = self.busy.get(local, 0) + 1
                else:
                    counts = self.refused.setdefault(local, {})
                    counts[status] = counts.get(status, 0) + 1
        return runs

    def run(self):
        args = self.args
        sync_counts = self.count_syncs() if args.syncs else None
        kx7, _ = self.start_kx7()
        baresip = self.start_baresip()
        targets = {"kx7": (kx7, PHONE_PORT), "baresip": (baresip, BARESIP_PORT)}
        time.sleep(3)  # the start-up's last screens and timers
        idle = {name: rss_kib(p.pid) for name, (p, _) in targets.items()}
        fs = subprocess.run(["stat", "-f", "-c", "%T", self.work], capture_output=True, text=True).stdout.strip()
        print(f"data folders in {self.work} ({fs}); disk writer {'on' if args.disk_writer else 'off'}")

        writer, stop_file = None, os.path.join(self.work, "disk-writer.stop")
        if args.disk_writer:
            writer = multiprocessing.Process(target=disk_writer, args=(self.work, stop_file), name="disk writer")
            writer.start()
            if self.rest:
                os.sched_setaffinity(writer.pid, self.rest)
        pcap = os.path.join(self.work, "calls.pcapng")
        capture = subprocess.Popen(self.elsewhere + ["dumpcap", "-q", "-i", "lo", "-f", "udp", "-w", pcap],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        results = []  # (round, rate, CPU set, name, local port, calls, sipp code, cpu us)
        everywhere = sorted(os.sched_getaffinity(0))
        plan = [(20, args.calls_slow, "all"), (200, args.calls_fast, "all")]
        plan += [(20, args.calls_slow, label) for label in self.pinned]
        if args.pinned and not self.pinned:
            print("fewer than 4 CPUs: no pinned runs")
        for r in range(args.rounds):
            for rate, count, where in [entry for entry in plan if entry[1] > 0]:
                for proc, _ in targets.values():
                    pin(proc.pid, self.pinned.get(where, everywhere))
                order = ["kx7", "baresip"] if r % 2 == 0 else ["baresip", "kx7"]
                for name in order:
                    proc, port = targets[name]
                    before = cpu_us(proc.pid)
                    local, code = self.calls(port, rate, count)
                    time.sleep(1)
                    results.append((r + 1, rate, where, name, local, count, code, cpu_us(proc.pid) - before))
            for proc, _ in targets.values():
                pin(proc.pid, everywhere)
        time.sleep(1)
        capture.terminate()
        capture.wait()
        if writer:
            open(stop_file, "w").close()
            writer.join()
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

        self.stop_all()

        failed = False
        # Every call must ring or, on a two-line phone whose lines both ring, be refused with 486: any other
        # refusal (a final answer before the 180) or a call with neither fails the run.
        lost = {name: [0, 0, 0] for name in targets}  # 486 with every line ringing, other refusals, missing
        print("refusals, INVITE -> 180 from the capture (ms), CPU per INVITE/CANCEL cycle (us, whole process);\n"
              "busy: 486 while both lines rang; refused: any other final answer before a 180:")
        print(f"{'round':>5} {'rate':>5} {'CPUs':>6} {'process':>8} {'calls':>6} {'busy':>5} {'refused':>7} "
              f"{'missing':>7} {'rang':>6} {'median':>8} {'p99':>8} {'cpu/cycle':>10}  sipp")
        summary = {}
        for r, rate, where, name, local, count, code, cpu in results:
            values = runs.get(local, [])
            busy = self.busy.get(local, 0)
            refused = self.refused.get(local, {})
            if not values:
                raise CannotMeasure(f"no 180 of {name} at {rate}/s arrived in round {r}; see {self.work}")
            missing = max(0, count - len(values) - busy - sum(refused.values()))
            lost[name][0] += busy
            lost[name][1] += sum(refused.values())
            lost[name][2] += missing
            failed |= code != 0
            med = statistics.median(values)
            p99 = percentile(values, 99)
            summary.setdefault((rate, where, name), []).append((med, p99, cpu / count, busy))
            statuses = " (" + ", ".join(f"{n} {s}" for s, n in sorted(refused.items())) + ")" if refused else ""
            print(f"{r:>5} {rate:>5} {where:>6} {name:>8} {count:>6} {busy:>5} {sum(refused.values()):>7} "
                  f"{missing:>7} {len(values):>6} {med:>8.3f} {p99:>8.3f} {cpu / count:>10.1f}  "
                  f"{'ok' if code == 0 else 'exit ' + str(code)}{statuses}")
        print("\ncalls that did not ring, all rounds: " +
              ", ".join(f"{name} {b} busy (486 while both lines rang), {r} refused otherwise and {m} missing"
                        for name, (b, r, m) in lost.items()))
        failed |= any(r or m for _, r, m in lost.values())
        print("\nratios kx7 / baresip (median of the rounds):")
        for rate, _, where in plan:
            k, b = summary.get((rate, where, "kx7"), []), summary.get((rate, where, "baresip"), [])
            if not k or not b:
                continue
            run = f"{rate}/s" + ("" if where == "all" else f" {where}")
            for i, what in enumerate(("INVITE->180 median", "INVITE->180 p99", "CPU per cycle", "busy (486)")):
                kv = statistics.median(x[i] for x in k)
                bv = statistics.median(x[i] for x in b)
                unit = ("ms", "ms", "us", "calls")[i]
                ratio = f"{kv / bv:5.2f}" if bv else "  -  "
                print(f"  {run:<12} {what:<19} kx7 {kv:9.3f} {unit:<5}  baresip {bv:9.3f} {unit:<5}  ratio {ratio}")
        if sync_counts:
            counts, seconds, code = sync_counts
            total = sum(counts.values())
            by_thread = ", ".join(f"{n} {c}" for n, c in sorted(counts.items(), key=lambda x: -x[1])) or "none"
            print(f"\nsyncs of kx7 under strace, {args.sync_calls} calls at 20/s: {total} in {seconds:.1f} s "
                  f"({total / seconds:.2f}/s); {by_thread}; sipp {'ok' if code == 0 else 'exit ' + str(code)}")
            on_call_path = [n for n in counts if n in CALL_PATH]
            if on_call_path:
                print(f"  a thread of the call path synced a file: {', '.join(on_call_path)}")
        print("\nresident size (KiB):")
        for name in ("kx7", "baresip"):
            line = f"  {name:>8} idle {idle[name]:>7}  after the rounds {after_rounds[name]:>7}"
            if flood:
                line += (f"  after {args.flood} cycles and {SETTLE_S} s {after_flood[name]:>7} "
                         f"({after_flood[name] - after_rounds[name]:+d} from after the rounds, "
                         f"{after_flood[name] - idle[name]:+d} from idle)  CPU per cycle of the "
                         f"flood {flood_cpu[name] / args.flood:.1f} us  sipp "
                         f"{'ok' if flood[name] == 0 else 'exit ' + str(flood[name])}")
                failed |= flood[name] != 0
            print(line)
        if flood:
            print(f"  ratio idle {idle['kx7'] / idle['baresip']:.2f}, CPU per cycle of the flood "
                  f"{flood_cpu['kx7'] / max(1.0, flood_cpu['baresip']):.2f}")
        return outcome(self.work, args.keep, "some calls failed" if failed else None)


def outcome(work, keep, failure):
    """A run's exit status: 1 when it failed (said, with the work folder, which stays), else 0, the work
    folder removed unless it is to be kept."""
    if failure:
        print(f"{failure}; see {work}")
        return 1
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def missing_programs(kx7, needed):
    """What a run lacks: kx7 when it cannot be run, then the programs needed that are not on the PATH."""
    return ([] if os.access(kx7, os.X_OK) else [kx7]) + [p for p in needed if shutil.which(p) is None]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--kx7", default=os.path.join(HERE, "..", "build", "release", "src", "app", "kx7"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls-slow", type=int, default=200)
    parser.add_argument("--calls-fast", type=int, default=1000)
    parser.add_argument("--flood", type=int, default=10000)
    parser.add_argument("--work-dir", default=os.path.join(HERE, "..", "build"),
                        help="where the data folders go (on disk, not tmpfs)")
    parser.add_argument("--no-disk-writer", dest="disk_writer", action="store_false",
                        help="no process writing the disk beside the phones")
    parser.add_argument("--no-syncs", dest="syncs", action="store_false", help="do not count kx7's syncs (strace)")
    parser.add_argument("--no-pinned", dest="pinned", action="store_false",
                        help="no runs with both phones held to one and to two CPUs")
    parser.add_argument("--sync-calls", type=int, default=600, help="calls of the run that counts kx7's syncs")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.kx7 = os.path.abspath(args.kx7)
    args.work_dir = os.path.abspath(args.work_dir)
    needed = ["sipp", "baresip", "dumpcap", "tshark", "unshare", "ip"] + (["strace"] if args.syncs else [])
    missing = missing_programs(args.kx7, needed + (["taskset"] if args.pinned else []))
    if missing:
        print(f"incoming_call_bench: cannot measure: missing {', '.join(missing)}", file=sys.stderr)
        sys.exit(2)
    run_in_own_network(args, Bench, "incoming_call_bench", __file__)


def run_in_own_network(args, make, name, script):
    """Starts the script again in network and host-name namespaces of its own (--inner), where the run made
    by make(args) ends the process with its status: 2 with the reason when it cannot measure."""
    if args.inner:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        bench = make(args)
        try:
            sys.exit(bench.run())
        except CannotMeasure as e:
            print(f"{name}: cannot measure: {e}", file=sys.stderr)
            sys.exit(2)
        finally:
            bench.stop_all()
    argv = [sys.executable, os.path.abspath(script), "--inner"] + [a for a in sys.argv[1:] if a != "--inner"]
    if "--kx7" not in sys.argv:
        argv += ["--kx7", args.kx7]
    os.execvp("unshare", ["unshare", "-n", "-u"] + argv)


if __name__ == "__main__":
    main()
