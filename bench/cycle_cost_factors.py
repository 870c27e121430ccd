#!/usr/bin/env python3
# What incoming_call_bench's set-up adds to kx7's CPU per INVITE/CANCEL cycle: the bench's own condition (a
# phone registered at a registrar that has taken earlier rounds of calls, a disk writer beside it, a packet
# capture on loopback) beside the same with one of them taken away and with none of them (a phone started
# for the run, unregistered, alone), in interleaved rounds, and the 10 ms ticks of /proc/<pid>/stat beside
# the process's CPU-time clock in every run.
#
# Usage (as root): bench/cycle_cost_factors.py [--kx7 build/release/src/app/kx7] [--rounds 4] [--calls 400]
#                  [--rate 20] [--work-dir build] [--keep]
# Runs in a network namespace of its own; needs sipp and dumpcap. For each round and condition it prints
# kx7's CPU per cycle (the CPU-time clock, from before the SIPp run to a second after it), the same from
# utime + stime, and the shares of the threads (schedstat); then for each condition the median over the
# rounds and the median of its difference to the bench's condition of the same round. A diagnostic: the
# differences change sign from run to run with the machine's load, so it judges none of them. It exits 2
# when it cannot measure and 0 once it printed its table.
import argparse
import multiprocessing
import os
import statistics
import subprocess
import sys
import time

from incoming_call_bench import PHONE_PORT, Bench, CannotMeasure, cpu_us, disk_writer, missing_programs, outcome, \
    run_in_own_network, wait_udp_bound

BENCH = "bench's set-up"
BARE = "none of them"  # a phone started for the run, unregistered, nothing beside it: a harness of its own
CONDITIONS = (BENCH, "fresh phone, unregistered", "fresh phone, registered", "no disk writer", "no capture", BARE)


def ticks_us(pid):
    """utime + stime of /proc/<pid>/stat (every thread, those that ended too), microseconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1e6 / os.sysconf("SC_CLK_TCK")


def thread_ns(pid):
    """Each live thread's CPU time (schedstat, ns) by (id, name)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                out[(int(tid), name)] = int(f.read().split()[0])
        except OSError:
            pass
    return out


class Factors(Bench):
    def __init__(self, args):
        args.pinned = False
        super().__init__(args)
        self.phones = 0

    def phone(self, registered):
        """A kx7 started now: registered at a one-shot registrar, or with no proxy at all."""
        self.phones += 1
        data = os.path.join(self.work, "data")
        if os.path.exists(data):
            os.rename(data, f"{data}-{self.phones}")
        if registered:
            kx7, _ = self.start_kx7()
        else:
            os.mkdir(data, 0o700)
            with open(os.path.join(data, "QelWren.cfg"), "w") as f:
                f.write("[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\n"
                        f"DEFAULT_GATEWAY=127.0.0.1\n[SIP_CONFIG]\nDEVICE_ID=2001\nPHONE_SIP_PORT={PHONE_PORT}\n"
                        "[KX7_CONFIG]\nSERIAL_NO=000000000000\n")
            kx7 = self.spawn([self.args.kx7, "-e", "-nfs", "-hif", "lo", "-hip", "127.0.0.1"], "kx7", cwd=data)
            if not wait_udp_bound(PHONE_PORT, 60):
                raise CannotMeasure(f"kx7 did not start; see {data}")
        time.sleep(3)  # the start-up's last screens and timers
        return kx7

    def end_phone(self, kx7):
        kx7.terminate()
        kx7.wait(timeout=60)
        self.procs.remove(kx7)
        self.kx7_pid = None

    def measure(self, condition, rnd):
        args = self.args
        kx7 = self.phone(condition not in ("fresh phone, unregistered", BARE))
        if condition in (BENCH, "no disk writer", "no capture"):
            # The phone of the bench's rounds: the calls of a round before this one.
            for rate, count in ((20, 200), (200, 1000), (20, 200)):
                self.calls(PHONE_PORT, rate, count)
            time.sleep(1)
        writer, stop_file = None, os.path.join(self.work, "disk-writer.stop")
        if condition not in ("no disk writer", BARE):
            writer = multiprocessing.Process(target=disk_writer, args=(self.work, stop_file), name="disk writer")
            writer.start()
        capture = None
        if condition not in ("no capture", BARE):
            capture = subprocess.Popen(["dumpcap", "-q", "-i", "lo", "-f", "udp", "-w",
                                        os.path.join(self.work, f"calls-{rnd}.pcapng")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1)
        threads, clock, ticks = thread_ns(kx7.pid), cpu_us(kx7.pid), ticks_us(kx7.pid)
        _, code = self.calls(PHONE_PORT, args.rate, args.calls)
        time.sleep(1)
        clock, ticks = (cpu_us(kx7.pid) - clock) / args.calls, (ticks_us(kx7.pid) - ticks) / args.calls
        shares = {}
        for key, ns in thread_ns(kx7.pid).items():
            shares[key[1]] = shares.get(key[1], 0) + (ns - threads.get(key, 0)) / 1e3 / args.calls
        if capture:
            capture.terminate()
            capture.wait()
            os.unlink(os.path.join(self.work, f"calls-{rnd}.pcapng"))
        if writer:
            open(stop_file, "w").close()
            writer.join()
            os.unlink(stop_file)
        self.end_phone(kx7)
        if code != 0:
            raise CannotMeasure(f"SIPp failed ({code}) in round {rnd}, {condition}; see {self.work}")
        return clock, ticks, shares

    def run(self):
        args = self.args
        results = {c: [] for c in CONDITIONS}  # condition -> [(clock, ticks, shares)] by round
        print(f"kx7's CPU per cycle, {args.calls} cycles at {args.rate}/s a run (us; threads by schedstat):")
        for rnd in range(args.rounds):
            order = CONDITIONS if rnd % 2 == 0 else tuple(reversed(CONDITIONS))
            for condition in order:
                clock, ticks, shares = self.measure(condition, rnd)
                results[condition].append((clock, ticks, shares))
                top = ", ".join(f"{n} {v:.0f}" for n, v in sorted(shares.items(), key=lambda x: -x[1])[:7])
                print(f"  round {rnd + 1} {condition:<26} clock {clock:7.1f}  ticks {ticks:7.1f}  ({top})",
                      flush=True)
        print(f"\nmedians over {args.rounds} rounds; the bench's set-up less each condition, paired by round:")
        bench = [r[0] for r in results[BENCH]]
        for condition in CONDITIONS:
            clocks = [r[0] for r in results[condition]]
            line = f"  {condition:<26} {statistics.median(clocks):7.1f} (runs {min(clocks):.0f}-{max(clocks):.0f})"
            if condition != BENCH:
                added = statistics.median(b - c for b, c in zip(bench, clocks))
                line += f"  the bench's set-up adds {added:+6.1f}"
            print(line)
        ticks = [r[1] - r[0] for runs in results.values() for r in runs]
        print(f"  ticks less the clock, every run: median {statistics.median(ticks):+.1f}, "
              f"{min(ticks):+.1f} to {max(ticks):+.1f}")
        return outcome(self.work, args.keep, None)


def main():
    parser = argparse.ArgumentParser(description="What incoming_call_bench's set-up adds to kx7's CPU per cycle")
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--kx7", default=os.path.join(here, "..", "build", "release", "src", "app", "kx7"))
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--calls", type=int, default=400)
    parser.add_argument("--rate", type=int, default=20)
    parser.add_argument("--work-dir", default=os.path.join(here, "..", "build"))
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.kx7 = os.path.abspath(args.kx7)
    args.work_dir = os.path.abspath(args.work_dir)
    missing = missing_programs(args.kx7, ("sipp", "dumpcap", "unshare", "ip"))
    if missing or args.rounds < 1 or args.calls < 1 or args.rate < 1:
        print(f"cycle_cost_factors: cannot measure: {'missing ' + ', '.join(missing) if missing else 'bad counts'}",
              file=sys.stderr)
        sys.exit(2)
    run_in_own_network(args, Factors, "cycle_cost_factors", __file__)


if __name__ == "__main__":
    main()
