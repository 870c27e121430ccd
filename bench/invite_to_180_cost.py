#!/usr/bin/env python3
# Instructions the SIP_dispatch thread of kx7 runs between taking a received INVITE and the sendto of its
# 180, and per whole ring-and-cancel cycle, counted by callgrind: the phone runs under callgrind with a dump
# before every decode of a received message and before every sendto, so each dump of the dispatch thread
# holds what it ran since the one before. SIPp calls at a slow rate (each call handled before the next
# comes) and cancels after the 180. Per call: the INVITE's decode up to the 100's sendto, the 100's sendto
# up to the 180's; per cycle: from one INVITE's decode to the next. With --baseline, the same for another
# build in the same run and the ratios. The functions that cost most before the 180 (their own
# instructions) are listed for the first build.
#
# Usage (as root): bench/invite_to_180_cost.py [--kx7 build/rel/src/app/kx7] [--baseline other/kx7]
#                  [--calls 20] [--rate 2] [--cpus 0,1] [--top 30]
# Runs in a network namespace of its own; needs sipp and valgrind.
import argparse
import collections
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ui_call_cost import prepare_run  # noqa: E402

DECODE = "KXSipMsgDecoder::DecodeSipMessage"
NEW_CALL = "sdf_cbk_uaNewCallReceived"
INVITE_RULES = "KXSessionController::process_invite"


def run_phone(kx7, args, work, out):
    """Runs kx7 under callgrind through args.calls calls; the dumps go to out."""
    data, registrar = prepare_run(work)
    os.makedirs(out)
    argv = ["taskset", "-c", args.cpus, "valgrind", "--tool=callgrind", "--separate-threads=yes",
            "--instr-atstart=no", f"--dump-before={DECODE}*", "--dump-before=sendto",
            f"--callgrind-out-file={out}/cg.out", kx7, "-e", "-nfs", "-hif", "lo", "-hip", "127.0.0.1"]
    with open(os.path.join(work, "kx7.out"), "w") as log:
        phone = subprocess.Popen(argv, cwd=data, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
    try:
        if registrar.wait(timeout=300) != 0:
            sys.exit(f"kx7 did not register; see {work}")
        time.sleep(10)  # the start-up's last screens and timers
        subprocess.run(["callgrind_control", "-i", "on", str(phone.pid)], check=True, stdout=subprocess.DEVNULL)
        code = subprocess.run(["taskset", "-c", args.cpus, "sipp", "-sf", os.path.join(work, "caller.xml"),
                               "127.0.0.1:5060", "-i", "127.0.0.1", "-p", "5100", "-r", str(args.rate), "-m",
                               str(args.calls), "-l", str(args.calls), "-timeout", "600s", "-timeout_error",
                               "-nostdin"], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        time.sleep(5)
        subprocess.run(["callgrind_control", "-i", "off", str(phone.pid)], stdout=subprocess.DEVNULL)
    finally:
        phone.terminate()
        try:
            phone.wait(timeout=60)
        except subprocess.TimeoutExpired:
            phone.kill()
    return code


def read_dump(path):
    """(thread, trigger, total, names of the functions with cost, own cost per function) of one dump"""
    names, present, own = {}, set(), collections.Counter()
    thread, trigger, total, current, after_call = None, "", 0, None, False
    with open(path) as f:
        for line in f:
            if line.startswith("thread:"):
                thread = int(line.split()[1])
            elif line.startswith("desc: Trigger:"):
                trigger = line.split("Trigger:", 1)[1].strip()
            elif line.startswith("totals:") or line.startswith("summary:"):
                total = int(line.split()[1])
            m = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?", line)
            if m:
                if m.group(3):
                    names[m.group(2)] = m.group(3)
                if m.group(1) == "fn":
                    current = names.get(m.group(2))
                    present.add(current)
                    after_call = False
                continue
            if line.startswith("calls="):
                after_call = True  # the next cost line is the call's inclusive cost
                continue
            if current and line[:1] in "0123456789+-*":
                parts = line.split()
                if len(parts) >= 2:
                    if after_call:
                        after_call = False
                    else:
                        own[current] += int(parts[1])
    return thread, trigger, total, present, own


def measure(out):
    """Medians of the dispatch thread's instructions per call, and the own costs before the 180."""
    dumps = []
    for path in glob.glob(os.path.join(out, "cg.out.*-*")):
        dumps.append((int(re.search(r"\.(\d+)-\d+$", path).group(1)), read_dump(path)))
    dumps.sort()
    # The dispatch thread is the one that decodes.
    threads = collections.Counter(d[0] for _, d in dumps if d[1].startswith(f"--dump-before={DECODE}"))
    if not threads:
        sys.exit(f"no decode was dumped in {out}")
    dispatch = threads.most_common(1)[0][0]
    segs = [d for _, d in dumps if d[0] == dispatch]

    def has(seg, name):
        return any(n and n.startswith(name) for n in seg[3])

    before, own = [], collections.Counter()
    starts = []
    for i, seg in enumerate(segs):
        # The INVITE's segment holds the new-call callback and the INVITE rules up to the 100's sendto; the next
        # one ends at the 180's sendto.
        if has(seg, NEW_CALL) and has(seg, INVITE_RULES) and seg[1].endswith("sendto") and i + 1 < len(segs) \
                and segs[i + 1][1].endswith("sendto"):
            starts.append(i)
            before.append((seg[2], segs[i + 1][2]))
            own.update(seg[4])
            own.update(segs[i + 1][4])
    cycles = [sum(s[2] for s in segs[a:b]) for a, b in zip(starts, starts[1:])]
    if not before or not cycles:
        sys.exit(f"no whole call found in {out}")
    return {
        "calls": len(before),
        "to_100": statistics.median(a for a, _ in before),
        "100_to_180": statistics.median(b for _, b in before),
        "to_180": statistics.median(a + b for a, b in before),
        "cycle": statistics.median(cycles),
        "own": {name: cost / len(before) for name, cost in own.items()},
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--kx7", default=os.path.join(HERE, "..", "build", "rel", "src", "app", "kx7"))
    parser.add_argument("--baseline")
    parser.add_argument("--calls", type=int, default=20)
    parser.add_argument("--rate", type=int, default=2)
    parser.add_argument("--cpus", default="0,1")
    parser.add_argument("--top", type=int, default=30)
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
    work = tempfile.mkdtemp(prefix="kx7_invite_to_180_")
    results = {}
    failed = False
    for name, program in [("kx7", args.kx7)] + ([("baseline", args.baseline)] if args.baseline else []):
        code = run_phone(program, args, os.path.join(work, name), os.path.join(work, name + "-callgrind"))
        failed |= code != 0
        r = results[name] = measure(os.path.join(work, name + "-callgrind"))
        print(f"{name}: sipp {'ok' if code == 0 else 'exit ' + str(code)}, {r['calls']} calls; instructions of "
              f"SIP_dispatch (median): INVITE to the 100's sendto {r['to_100']:.0f}, 100 to 180 "
              f"{r['100_to_180']:.0f}, INVITE to the 180's sendto {r['to_180']:.0f}, whole cycle {r['cycle']:.0f}")
    if args.baseline:
        mine, base = results["kx7"], results["baseline"]
        print(f"ratios kx7 / baseline: INVITE to 180 {mine['to_180'] / base['to_180']:.3f}, "
              f"whole cycle {mine['cycle'] / base['cycle']:.3f}")
    own = results["kx7"]["own"]
    total = sum(own.values())
    print(f"own instructions before the 180 per call, kx7 (of {total:.0f}):")
    for name, cost in sorted(own.items(), key=lambda kv: -kv[1])[:args.top]:
        print(f"  {cost:9.0f} {100 * cost / total:5.1f}%  {name}")
    if failed:
        print(f"some calls failed; see {work}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
