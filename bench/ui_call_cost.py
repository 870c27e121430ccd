#!/usr/bin/env python3
# The display side of an incoming call rung and cancelled by SIPp, per thread of kx7: CPU time (the
# scheduler's run time), wake-ups (voluntary context switches: the times a thread slept and was woken),
# preemptions (the other context switches), bytes the UI thread writes to the terminal and the
# terminal thread reads from it, and the warnings the phone logged, per call. Given a baseline build
# (--baseline), both run in interleaved rounds in the same run and the ratios of the display threads'
# CPU (UI, KX7TermScreen, kx_lcd) are printed. With --callgrind DIR the process runs under callgrind
# (counters zeroed before the calls, dumped after them, one file per thread) for instruction counts.
# With --syscalls each build runs once more under strace after the timed rounds: the system calls of each
# thread per call by kind, the futex wakes that woke nobody and the calls that found nothing to do (EAGAIN).
# These counts hold on a machine whose timings wander; strace's stops make that run's own timings useless.
# With --wakers each build runs once more under perf (the scheduler's sched_waking event, all CPUs): who woke
# whom per call, by thread name, where one of the two is a thread of kx7 ("swapper" is an idle CPU: a timer,
# or a wake handed over to it).
#
# Usage (as root): bench/ui_call_cost.py [--kx7 build/rel/src/app/kx7] [--baseline other/kx7]
#                  [--calls 400] [--rate 20] [--rounds 2] [--cpus 0,1] [--callgrind DIR] [--syscalls] [--wakers]
# Runs in a network namespace of its own; needs sipp (valgrind for --callgrind, strace for --syscalls, perf
# for --wakers).
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from incoming_call_bench import CALLER, wait_udp_bound  # noqa: E402
from long_call_run import REGISTRAR  # noqa: E402

DISPLAY_THREADS = ("UI", "KX7TermScreen", "kx_lcd")


def threads(pid):
    """tid -> (name, cpu ns, wake-ups, preemptions, bytes read, bytes written)"""
    out = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/comm") as f:
                comm = f.read().strip()
            with open(f"{base}/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
            wakes = preempted = 0
            with open(f"{base}/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches"):
                        wakes += int(line.split(":")[1])
                    elif line.startswith("nonvoluntary_ctxt_switches"):
                        preempted += int(line.split(":")[1])
            io = {}
            with open(f"{base}/{tid}/io") as f:
                for line in f:
                    key, _, value = line.partition(":")
                    io[key] = int(value)
            out[int(tid)] = (comm, ns, wakes, preempted, io["rchar"], io["wchar"])
        except (OSError, KeyError, ValueError, IndexError):
            pass
    return out


def traced(pid):
    """True when every thread of the process has a tracer."""
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                if any(line.startswith("TracerPid:") and line.split()[1] == "0" for line in f):
                    return False
    except OSError:
        return False
    return True


def count_syscalls(path, names):
    """strace -f output -> (thread name -> Counter of calls, Counter of futex wakes that woke nobody per thread,
    Counter of (thread, call) that returned EAGAIN)"""
    calls = collections.defaultdict(collections.Counter)
    idle_wakes = collections.Counter()
    again = collections.Counter()
    started = {}
    with open(path, errors="replace") as f:
        for line in f:
            tid, _, rest = line.rstrip("\n").partition(" ")
            if not tid.isdigit():
                continue
            rest = rest.strip()
            if rest.endswith("<unfinished ...>"):
                started[tid] = rest[: -len("<unfinished ...>")]
                continue
            if rest.startswith("<... "):
                rest = started.pop(tid, "") + rest[rest.find("resumed>") + len("resumed>"):]
            m = re.match(r"(\w+)\((.*)\)\s+=\s+(-?\d+|\?)(.*)", rest)
            if not m:
                continue
            thread = names.get(int(tid), tid)
            calls[thread][m.group(1)] += 1
            if m.group(1) == "futex" and "FUTEX_WAKE" in m.group(2) and m.group(3) == "0":
                idle_wakes[thread] += 1
            if "EAGAIN" in m.group(4):
                again[(thread, m.group(1))] += 1
    return calls, idle_wakes, again


def print_syscalls(name, calls, idle_wakes, again, n):
    total = sum(sum(c.values()) for c in calls.values())
    print(f"{name} under strace, {n} calls: {total / n:.2f} system calls per call")
    for thread, c in sorted(calls.items(), key=lambda kv: -sum(kv[1].values())):
        if sum(c.values()) / n >= 0.05:
            kinds = ", ".join(f"{k} {v / n:.2f}" for k, v in c.most_common() if v / n >= 0.01)
            print(f"  {thread:<16} {sum(c.values()) / n:>6.2f}: {kinds}")
    print("  futex wakes that woke nobody per call: " +
          (", ".join(f"{t} {v / n:.2f}" for t, v in idle_wakes.most_common()) or "none"))
    print("  EAGAIN per call: " + (", ".join(f"{t}/{k} {v / n:.2f}" for (t, k), v in again.most_common()) or "none"))


def count_wakers(path, tids):
    """perf record of sched:sched_waking -> Counter of (waker, woken) thread names, where either is one of tids"""
    out = subprocess.run(["perf", "script", "-i", path, "-F", "comm,tid,event,trace"], capture_output=True, text=True)
    pairs = collections.Counter()
    for line in out.stdout.splitlines():
        m = re.match(r"\s*(.+?)\s+(\d+)\s+sched:sched_waking:\s+comm=(.+?) pid=(\d+)", line)
        if m and (int(m.group(2)) in tids or int(m.group(4)) in tids):
            pairs[(m.group(1), m.group(3))] += 1
    return pairs


def prepare_run(work):
    """Makes work with the ringing caller's scenario and the phone's data folder, starts the registrar that
    answers the phone's REGISTER once and waits for it; returns the data folder and the registrar."""
    os.makedirs(work)
    with open(os.path.join(work, "caller.xml"), "w") as f:
        f.write(CALLER)
    with open(os.path.join(work, "registrar.xml"), "w") as f:
        f.write(REGISTRAR)
    data = os.path.join(work, "data")
    os.mkdir(data, 0o700)
    with open(os.path.join(data, "QelWren.cfg"), "w") as f:
        f.write("[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n"
                "[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=5070\n"
                "REGISTER_W_PROXY=Yes\nPHONE_SIP_PORT=5060\n[KX7_CONFIG]\nSERIAL_NO=000000000000\n\0")
    registrar = subprocess.Popen(["sipp", "-sf", os.path.join(work, "registrar.xml"), "-i", "127.0.0.1", "-p",
                                  "5070", "-m", "1", "-timeout", "300s", "-timeout_error", "-nostdin"], cwd=work,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_udp_bound(5070, 10)
    return data, registrar


def run_once(kx7, args, work, strace=False, wakers=False):
    """One kx7 run through args.calls cycles: per-thread figures per call and the warning counts; under strace
    (attached for the calls only) the system call counts of count_syscalls instead, under perf the wakes of
    count_wakers."""
    data, registrar = prepare_run(work)
    scenario = os.path.join(work, "caller.xml")
    argv = [kx7, "-e", "-nfs", "-hif", "lo", "-hip", "127.0.0.1"]
    if args.callgrind:
        out_dir = os.path.join(os.path.abspath(args.callgrind), os.path.basename(work))
        os.makedirs(out_dir)
        argv = ["valgrind", "--tool=callgrind", "--separate-threads=yes",
                f"--callgrind-out-file={out_dir}/callgrind.out"] + argv
    argv = ["taskset", "-c", args.cpus] + argv
    with open(os.path.join(work, "kx7.out"), "w") as out:
        phone = subprocess.Popen(argv, cwd=data, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
    try:
        if registrar.wait(timeout=300) != 0:
            sys.exit(f"kx7 did not register; see {work}")
        time.sleep(10 if args.callgrind else 3)  # the start-up's last screens and timers
        if args.callgrind:
            subprocess.run(["callgrind_control", "-z", str(phone.pid)], check=True, stdout=subprocess.DEVNULL)
        before = threads(phone.pid)
        tracer = None
        if strace:
            tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", os.path.join(work, "strace.txt"), "-p",
                                       str(phone.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 30
            while not traced(phone.pid) and time.monotonic() < deadline:
                time.sleep(0.05)
        if wakers:
            tracer = subprocess.Popen(["perf", "record", "-q", "-a", "-e", "sched:sched_waking", "-o",
                                       os.path.join(work, "wakes.data")], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            time.sleep(2)  # perf has no sign of being ready; its start-up costs a second or so
        code = subprocess.run(["taskset", "-c", args.cpus, "sipp", "-sf", scenario, "127.0.0.1:5060", "-i",
                               "127.0.0.1", "-p", "5100", "-r", str(args.rate), "-m", str(args.calls), "-l",
                               str(args.calls), "-timeout", "600s", "-timeout_error", "-nostdin"],
                              cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        time.sleep(10 if args.callgrind else 2)
        after = threads(phone.pid)
        if tracer:
            tracer.send_signal(2 if wakers else 15)
            tracer.wait()
        if args.callgrind:
            subprocess.run(["callgrind_control", "-d", str(phone.pid)], stdout=subprocess.DEVNULL)
    finally:
        phone.terminate()
        try:
            phone.wait(timeout=60)
        except subprocess.TimeoutExpired:
            phone.kill()
    with open(os.path.join(data, "kx7.log"), errors="replace") as f:
        log = f.read()
    rows = {}
    for tid, (name, ns, wakes, preempted, rchar, wchar) in after.items():
        b = before.get(tid, (name, 0, 0, 0, 0, 0))
        row = rows.setdefault(name, [0.0, 0.0, 0.0, 0.0, 0.0])
        for i, (now, then) in enumerate(zip((ns, wakes, preempted, rchar, wchar), b[1:])):
            row[i] += (now - then) / args.calls
    if wakers:
        return code, count_wakers(os.path.join(work, "wakes.data"), set(before) | set(after))
    if strace:
        names = {tid: v[0] for tid, v in list(before.items()) + list(after.items())}
        return code, count_syscalls(os.path.join(work, "strace.txt"), names)
    return code, rows, log.count("unexpected state")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--kx7", default=os.path.join(HERE, "..", "build", "rel", "src", "app", "kx7"))
    parser.add_argument("--baseline")
    parser.add_argument("--calls", type=int, default=400)
    parser.add_argument("--rate", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--cpus", default="0,1")
    parser.add_argument("--callgrind")
    parser.add_argument("--syscalls", action="store_true", help="one more run of each build under strace")
    parser.add_argument("--wakers", action="store_true", help="one more run of each build under perf")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.kx7 = os.path.abspath(args.kx7)
    if args.baseline:
        args.baseline = os.path.abspath(args.baseline)
    if not args.inner:
        argv = [sys.executable, os.path.abspath(__file__), "--inner", "--kx7", args.kx7]
        argv += [a for a in sys.argv[1:] if a != "--inner"]
        os.execvp("unshare", ["unshare", "-n", "-u", "-u"] + argv)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp(prefix="kx7_ui_call_cost_")
    builds = [("kx7", args.kx7)] + ([("baseline", args.baseline)] if args.baseline else [])
    totals = {}
    failed = False
    for r in range(args.rounds):
        for name, program in (builds if r % 2 == 0 else builds[::-1]):
            code, rows, warnings = run_once(program, args, os.path.join(work, f"{name}-{r + 1}"))
            failed |= code != 0
            print(f"round {r + 1} {name}: sipp {'ok' if code == 0 else 'exit ' + str(code)}, {args.calls} calls at "
                  f"{args.rate}/s, 'unexpected state' warnings {warnings}")
            print(f"  {'thread':<16} {'cpu us/call':>11} {'wakes/call':>10} {'preempted':>9} {'read B/call':>11} "
                  f"{'written B/call':>14}")
            for thread, (cpu, wakes, preempted, read, written) in sorted(rows.items(), key=lambda kv: -kv[1][0]):
                if cpu >= 1000 or wakes >= 0.05 or thread in DISPLAY_THREADS:
                    print(f"  {thread:<16} {cpu / 1000:>11.1f} {wakes:>10.2f} {preempted:>9.2f} {read:>11.1f} "
                          f"{written:>14.1f}")
            print(f"  wake-ups of all threads {sum(v[1] for v in rows.values()):.2f} per call")
            display = sum(rows.get(t, [0])[0] for t in DISPLAY_THREADS) / 1000
            print(f"  display threads {display:.1f} us/call, whole process {sum(v[0] for v in rows.values()) / 1000:.1f} us/call")
            totals.setdefault(name, []).append(display)
    if args.syscalls:
        for name, program in builds:
            code, counts = run_once(program, args, os.path.join(work, f"{name}-strace"), strace=True)
            failed |= code != 0
            print_syscalls(name, *counts, args.calls)
    if args.wakers:
        for name, program in builds:
            code, pairs = run_once(program, args, os.path.join(work, f"{name}-wakers"), wakers=True)
            failed |= code != 0
            print(f"{name} under perf, {args.calls} calls: wakes per call, waker -> woken")
            for (waker, woken), count in pairs.most_common():
                if count / args.calls >= 0.05:
                    print(f"  {waker:>16} -> {woken:<16} {count / args.calls:6.2f}")
    if args.baseline and totals:
        mine, base = min(totals["kx7"]), min(totals["baseline"])
        print(f"display threads' CPU per call (best round): kx7 {mine:.1f} us, baseline {base:.1f} us, "
              f"ratio {mine / base:.2f}")
    if failed:
        print(f"some calls failed; see {work}")
        return 1
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
