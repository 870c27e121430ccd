#!/usr/bin/env python3
# The soak's verdict from its samples and load (its exit status), and cycle_cost_factors' exit status, on made runs.
import argparse
import contextlib
import io
import tempfile
import unittest
from unittest import mock

import cycle_cost_factors
import soak_bench
from memory_trend import growth, least_squares
from incoming_call_bench import CannotMeasure


def steps(minutes, per_window, warmup_kib=1000):
    """(minute, KiB) every 10 s for `minutes`: nothing kept before minute 1.5 (`warmup_kib`), then 1000 KiB
    plus `per_window` more from each 2 minutes to the next, each window's first sample its least (the others
    5 KiB above it)."""
    out = []
    for n in range(minutes * 6 + 1):
        if n < 9:
            out.append((n / 6, warmup_kib))
        else:
            k, i = divmod(n - 9, 12)
            out.append((n / 6, 1000 + per_window * k + (5 if i else 0)))
    return out


class Sink:
    """The peers' side the report reads: the event server's requests and the presence subscriber's answers."""

    def __init__(self, silent=0):
        self.requests, self.silent = 0, silent

    def answers(self, port):
        return ({405: 3}, self.silent if port == soak_bench.KX7_SIP else 0)


class SoakVerdict(unittest.TestCase):
    def report(self, kx7, baresip=None, limit=1.0, ended=None, pages=None, took=1, silent=0):
        """(exit status, what was printed) of the soak's report on samples of kx7 and baresip, warm-up 90 s
        and intervals of 120 s."""
        baresip = baresip or [(m, 2000) for m, _ in kx7]
        with tempfile.TemporaryDirectory() as work:
            args = argparse.Namespace(work_dir=work, warmup=90, interval=120, limit=limit, keep=False)
            soak = soak_bench.Soak(args)
            soak.pages = pages or {"kx7": [10, 0], "baresip": [10, 0]}
            codes = {"kx7": 0, "baresip": 0, "kx7 answered": 0, "baresip answered": 0}
            codes.update(ended or {})
            samples = [(m, a, b) for (m, a), (_, b) in zip(kx7, baresip)]
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                code = soak.report(samples, codes, {"kx7": (took, 0), "baresip": (took, 0)}, {}, Sink(), Sink(silent))
            return code, out.getvalue()

    def test_kx7_s_growth_from_its_floors_after_the_warm_up_against_the_bound(self):
        # (what kx7 did, its samples, the bound, exit status). Floors 2 KiB apart at minutes 2.5, 4.5, 6.5
        # and 8.5: 1 KiB a minute.
        rows = [
            ("level", steps(11, 0), 1.0, 0),
            ("level, the warm-up far below", steps(11, 0, warmup_kib=0), 1.0, 0),
            ("level, the warm-up far above", steps(11, 0, warmup_kib=9000), 1.0, 0),
            ("at the bound", steps(11, 2), 1.0, 1),
            ("just under the bound", steps(11, 2), 1.001, 0),
            ("over the bound", steps(11, 10), 1.0, 1),
        ]
        for name, kx7, limit, status in rows:
            with self.subTest(name):
                code, out = self.report(kx7, limit=limit)
                self.assertEqual(code, status, out)
                self.assertEqual("over the bound" in out, status == 1, out)

    def test_baresip_is_a_baseline_only(self):
        self.assertEqual(self.report(steps(11, 0), baresip=steps(11, 10))[0], 0)
        self.assertEqual(self.report(steps(11, 10), baresip=steps(11, 0))[0], 1)

    def test_the_floors_are_those_of_each_interval_from_the_warm_up_s_end(self):
        code, out = self.report(steps(10, 10, warmup_kib=0))
        self.assertEqual(code, 1)
        self.assertIn("floors (KiB) from minute 1.5: 1000 1010 1020 1030\n", out)
        self.assertIn(" +5.00 KiB/min", out)

    def test_too_few_intervals_after_the_warm_up_cannot_be_measured(self):
        # Minute 1.5 to 5: one whole interval.
        with self.assertRaisesRegex(CannotMeasure, "two whole windows"):
            self.report(steps(5, 0))
        self.assertEqual(self.report(steps(6, 0))[0], 0)  # minute 1.5 to 6: two

    def test_the_load_s_failures_fail_the_run_and_no_load_cannot_be_measured(self):
        rows = [
            ("ringing calls' SIPp failed", {"ended": {"kx7": 1}}, 1),
            ("baresip's ringing calls' SIPp failed", {"ended": {"baresip": 1}}, 1),
            ("answered calls' SIPp failed", {"ended": {"kx7 answered": 1}}, 1),
            ("baresip's answered calls' SIPp failed", {"ended": {"baresip answered": 1}}, 1),
            ("a page failed", {"pages": {"kx7": [10, 1], "baresip": [10, 0]}}, 1),
            ("a presence subscription unanswered", {"silent": 1}, 1),
            ("everything answered", {}, 0),
        ]
        for name, load, status in rows:
            with self.subTest(name):
                code, out = self.report(steps(11, 0), **load)
                self.assertEqual(code, status, out)
        for name, load in (("no page answered", {"pages": {"kx7": [0, 0], "baresip": [10, 0]}}),
                           ("no call answered", {"took": 0})):
            with self.subTest(name), self.assertRaises(CannotMeasure):
                self.report(steps(11, 0), **load)


class Trend(unittest.TestCase):
    def test_least_squares_slope(self):
        rows = [
            ("a line", [(0, 10), (1, 12), (2, 14)], 2.0),
            ("one point far off", [(0, 0), (1, 0), (2, 0), (3, 60)], 18.0),  # 3 * 60 / 10 - 0
            ("falling, off the origin", [(10, 100), (12, 99), (14, 98)], -0.5),
        ]
        for name, points, slope in rows:
            with self.subTest(name):
                self.assertAlmostEqual(least_squares(points), slope, delta=1e-12)
        with self.assertRaises(ValueError):
            least_squares([(1, 1), (1, 2)])

    def test_one_window_is_too_few_and_said_so(self):
        with self.assertRaisesRegex(ValueError, "fewer than two whole windows of 2 minutes after minute 10"):
            growth([(10.0, 1), (11.0, 2), (12.0, 3)], 10, 2)
        self.assertEqual(growth([(10.0, 1), (12.0, 2), (14.0, 3)], 10, 2)[1], [(11.0, 1), (13.0, 2)])

    def test_a_sample_at_the_start_is_in_the_first_window(self):
        self.assertEqual(growth([(10.0, 1), (11.0, 9), (12.0, 3), (14.0, 5), (16.0, 9)], 10, 2)[1],
                         [(11.0, 1), (13.0, 3), (15.0, 5)])


class CycleCostFactors(unittest.TestCase):
    def test_the_table_printed_exits_0_whatever_the_differences(self):
        # (what the rounds measured, the bench's set-up's clock in its two rounds, every other condition's,
        # the ticks over the clock): us a cycle.
        rows = [
            ("the set-up adds 500 to every condition", (900, 900), lambda i: (400, 400), 0),
            ("it adds in one round and takes in the next", (900, 300), lambda i: (400 + 100 * i, 800 - 50 * i), 0),
            ("it takes from every condition", (300, 300), lambda i: (800, 800), 0),
            ("the ticks 500 over the clock", (400, 400), lambda i: (400, 400), 500),
        ]
        for name, bench, others, over in rows:
            clocks = {cycle_cost_factors.BENCH: bench}
            for i, condition in enumerate(cycle_cost_factors.CONDITIONS[1:]):
                clocks[condition] = others(i)
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                args = argparse.Namespace(work_dir=work, rounds=2, calls=400, rate=20, keep=False)
                factors = cycle_cost_factors.Factors(args)
                factors.measure = lambda condition, rnd: (clocks[condition][rnd], clocks[condition][rnd] + over,
                                                          {"sip": 1})
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    code = factors.run()
                self.assertEqual(code, 0, out.getvalue())
                self.assertIn("the bench's set-up adds", out.getvalue())

    def test_what_cannot_be_measured_exits_2_before_the_run(self):
        rows = [
            ("a program missing", ["sipp"], []),
            ("no rounds", [], ["--rounds", "0"]),
            ("no calls", [], ["--calls", "0"]),
            ("no rate", [], ["--rate", "0"]),
        ]
        for name, missing, argv in rows:
            with self.subTest(name), mock.patch.object(cycle_cost_factors, "missing_programs", return_value=missing), \
                    mock.patch.object(cycle_cost_factors, "run_in_own_network") as run, \
                    mock.patch("sys.argv", ["cycle_cost_factors.py"] + argv), \
                    contextlib.redirect_stderr(io.StringIO()):
                with self.assertRaises(SystemExit) as end:
                    cycle_cost_factors.main()
                self.assertEqual(end.exception.code, 2)
                run.assert_not_called()
        with mock.patch.object(cycle_cost_factors, "missing_programs", return_value=[]), \
                mock.patch.object(cycle_cost_factors, "run_in_own_network") as run, \
                mock.patch("sys.argv", ["cycle_cost_factors.py", "--rounds", "1", "--calls", "1", "--rate", "1"]):
            cycle_cost_factors.main()
            run.assert_called_once()


if __name__ == "__main__":
    unittest.main()
