#!/usr/bin/env python3
# The live heap of a program over time from a heaptrack record (soak_bench.py --heaptrack FILE): for each
# window of --window seconds the least live heap seen (sampled once a second), which leaves out what the
# load holds only for a while (transactions, calls), and the most; and the allocation sites whose least
# live bytes rose from window to window: what a leak or a table that keeps growing holds.
#
# Usage: bench/heap_floor.py FILE [--window 120] [--from 4] [--to LAST] [--sites 10]
# Prints the floor and the peak of each window (KiB), then the sites whose floor rose from window --from to --to and
# fell at most once on the way, with their call stacks, the largest rise first.
import argparse
import collections
import gzip


class Record:
    """heaptrack's interpreted record: strings, instruction pointers, traces, allocation kinds, and the
    events that take (+) and give back (-) one allocation of a kind, with time stamps (c, ms)."""

    def __init__(self, path, window_s):
        self.strings, self.ips, self.traces, self.kinds = [None], [None], [(0, 0)], []
        self.floors = []  # per window: {kind: least count}
        self.heap_floor = []  # per window: least live bytes
        self.heap_peak = []  # per window: most live bytes
        live = collections.Counter()
        next_sample = 1000
        for line in self.lines(path):
            tag = line[0]
            if tag == "+":
                live[int(line[2:], 16)] += 1
            elif tag == "-":
                live[int(line[2:], 16)] -= 1
            elif tag == "a":
                size, trace = line[2:].split()
                self.kinds.append((int(size, 16), int(trace, 16)))
            elif tag == "t":
                ip, parent = line[2:].split()
                self.traces.append((int(ip, 16), int(parent, 16)))
            elif tag == "i":
                parts = line[2:].split()
                self.ips.append([parts[0]] + [int(p, 16) for p in parts[2:5]])
            elif tag == "s":
                self.strings.append(line[2:].rstrip("\n").split(" ", 1)[-1])
            elif tag == "c":
                now = int(line[2:], 16)
                while now >= next_sample:
                    self.sample(live, int(next_sample / 1000 // window_s))
                    next_sample += 1000

    @staticmethod
    def lines(path):
        """The record's lines; a record cut short (the program still running) ends where it was cut."""
        try:
            with gzip.open(path, "rt", errors="replace") as f:
                yield from f
        except (EOFError, OSError):
            return

    def sample(self, live, window):
        while len(self.floors) <= window:
            self.floors.append(None)
            self.heap_floor.append(None)
            self.heap_peak.append(0)
        counts = {kind: n for kind, n in live.items() if n > 0}
        floor = self.floors[window]
        if floor is None:
            self.floors[window] = counts
        else:
            for kind in list(floor):
                floor[kind] = min(floor[kind], counts.get(kind, 0))
        heap = sum(n * self.kinds[kind][0] for kind, n in counts.items())
        if self.heap_floor[window] is None or heap < self.heap_floor[window]:
            self.heap_floor[window] = heap
        self.heap_peak[window] = max(self.heap_peak[window], heap)

    def by_trace(self, window):
        out = collections.Counter()
        for kind, n in (self.floors[window] or {}).items():
            size, trace = self.kinds[kind]
            out[trace] += n * size
        return out

    def frame(self, index):
        ip = self.ips[index]
        name = self.strings[ip[1]] if len(ip) > 1 and ip[1] else ip[0]
        where = self.strings[ip[2]].rsplit("/", 1)[-1] if len(ip) > 2 and ip[2] else ""
        return f"{name} ({where}:{ip[3] if len(ip) > 3 else 0})"

    def stack(self, trace):
        frames = []
        while trace:
            ip, trace = self.traces[trace]
            frames.append(self.frame(ip))
        return frames


def main():
    parser = argparse.ArgumentParser(description="Live heap floors over time from a heaptrack record")
    parser.add_argument("file")
    parser.add_argument("--window", type=float, default=120, help="seconds a window lasts")
    parser.add_argument("--from", dest="first", type=int, default=4, help="first window compared")
    parser.add_argument("--to", dest="last", type=int, default=-1, help="last window compared (default: the last "
                        "whole one)")
    parser.add_argument("--sites", type=int, default=10)
    args = parser.parse_args()
    record = Record(args.file, args.window)
    windows = [w for w, floor in enumerate(record.heap_floor) if floor is not None]
    print(f"live heap in each window of {args.window:g} s, least and most (KiB):")
    for w in windows:
        print(f"  from minute {w * args.window / 60:6.1f}  {record.heap_floor[w] / 1024:9.1f} "
              f"{record.heap_peak[w] / 1024:9.1f}")
    last = args.last if args.last >= 0 else max(windows) - 1  # the last window is cut short (the program's end)
    if args.first not in windows or last not in windows or last <= args.first:
        raise SystemExit(f"heap_floor: windows {args.first} to {last} are not both in the record")
    series = {}
    for w in range(args.first, last + 1):
        for trace, size in record.by_trace(w).items():
            series.setdefault(trace, {})[w] = size
    rising = []
    for trace, by_window in series.items():
        values = [by_window.get(w, 0) for w in range(args.first, last + 1)]
        falls = sum(1 for a, b in zip(values, values[1:]) if b < a)
        if values[-1] > values[0] and falls <= 1:
            rising.append((values[-1] - values[0], values, trace))
    rising.sort(key=lambda r: -r[0])
    print(f"\nsites whose least live bytes rose from window {args.first} to {last} "
          f"({sum(r[0] for r in rising)} bytes together):")
    for rise, values, trace in rising[:args.sites]:
        print(f"  {rise:+8d} bytes: {values}")
        for frame in record.stack(trace)[:14]:
            print(f"        {frame[:160]}")


if __name__ == "__main__":
    main()
