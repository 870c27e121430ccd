#!/usr/bin/env python3
# The soak's judgement of growth on made series (a level phone under load with excursions, steady leaks
# beneath the same noise, the windows the floors are taken over) and on two recorded half-hour runs.
import csv
import os
import unittest

from memory_trend import floors, growth, least_squares, theil_sen

SAMPLES_PER_MINUTE = 6  # the soak's one sample every 10 s
TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testdata")


def series(minutes, level=4652.0, leak=0.0, excursion=None, step=None):
    """(minute, KiB) every 10 s: `level` plus `leak` KiB a minute (in whole pages of `step` KiB when given),
    the load's holdings above it (memory touched between two trims every two minutes, up to 30 KiB, and a
    call of 15 s a minute, 24 KiB), and `excursion` = (from, to, KiB) held above everything in between."""
    out = []
    for n in range(minutes * SAMPLES_PER_MINUTE + 1):
        m = n / SAMPLES_PER_MINUTE
        kept = leak * m if step is None else step * int(leak * m / step)
        touched = 6 * (n % 12 // 2)  # back to the floor at each two-minute trim, 0 to 30 KiB meanwhile
        call = 24 if n % 6 in (3, 4) else 0  # 15 s of each minute (two samples)
        held = excursion[2] if excursion and excursion[0] <= m < excursion[1] else 0
        out.append((m, level + kept + touched + call + held))
    return out


class Growth(unittest.TestCase):
    def test_growth_is_the_leak_beneath_the_noise(self):
        # (what the phone does, its series, the growth it had after the warm-up: KiB a minute)
        late = (25.5, 29.5, 60)  # four minutes of 60 KiB more near the end of a half-hour run
        early = (10.5, 14.5, 60)
        rows = [
            ("level", series(30), 0.0),
            ("level, a late excursion", series(30, excursion=late), 0.0),
            ("level, an early excursion", series(30, excursion=early), 0.0),
            ("leak at the bound", series(30, leak=1.0), 1.0),
            ("leak at the bound, a late excursion", series(30, leak=1.0, excursion=late), 1.0),
            ("leak at the bound, an early excursion", series(30, leak=1.0, excursion=early), 1.0),
            ("leak of 2", series(30, leak=2.0, excursion=late), 2.0),
            ("leak of 1.5 in whole pages", series(30, leak=1.5, step=4), 1.5),
            ("leak of 0.5", series(30, leak=0.5, excursion=late), 0.5),
            ("two hours, leak of 1", series(120, leak=1.0, excursion=(100, 115, 200)), 1.0),
        ]
        for name, samples, leak in rows:
            with self.subTest(name):
                start, window = (20, 10) if samples[-1][0] > 60 else (10, 2)
                slope, lows = growth(samples, start, window)
                self.assertAlmostEqual(slope, leak, delta=1e-9)
                self.assertEqual(len(lows), (samples[-1][0] - start) / window)

    def test_a_late_excursion_moved_the_least_squares_slope_over_the_bound(self):
        # What made a level phone fail: the slope of every sample, against the growth now judged.
        samples = series(30, excursion=(25.5, 29.5, 60))
        self.assertGreater(least_squares([s for s in samples if s[0] >= 10]), 1.0)
        self.assertEqual(growth(samples, 10, 2)[0], 0.0)


class RecordedRuns(unittest.TestCase):
    @staticmethod
    def kx7(name):
        """kx7's samples of a soak's memory.csv kept in testdata/."""
        with open(os.path.join(TESTDATA, name)) as f:
            rows = list(csv.reader(line for line in f if not line.startswith("#")))[1:]
        return [(float(row[0]), int(row[1])) for row in rows]

    def test_a_level_phone_passes_the_half_hour_bound_and_one_that_keeps_a_page_every_two_minutes_fails(self):
        # The half-hour trend from minute 10 in windows of 2 minutes, against its bound of 2.5 KiB a minute:
        # the level phone's floors rose 40 KiB while its pools filled, 2 KiB a minute; the least-squares slope
        # of its samples, 2.2, failed the run against the bound of 1.
        level = self.kx7("soak_level.csv")
        self.assertGreater(least_squares([s for s in level if s[0] >= 10]), 1.0)
        self.assertLess(growth(level, 10, 2)[0], 2.5)
        self.assertGreaterEqual(growth(self.kx7("soak_leak_2kib.csv"), 10, 2)[0], 2.5)


class Floors(unittest.TestCase):
    def test_the_least_of_each_whole_window_from_the_start(self):
        samples = [(0.0, 100), (1.0, 1), (2.0, 50), (2.9, 40), (3.0, 30), (3.5, 35), (4.0, 20), (4.9, 10), (5.0, 5)]
        # The warm-up's samples left out, a sample on a boundary in the window it opens, and the window
        # the samples end in left out (5.0 alone) unless they reach its end (5.0 closes 3.5-5.0).
        self.assertEqual(floors(samples, 2, 1), [(2.5, 40), (3.5, 30), (4.5, 10)])
        self.assertEqual(floors(samples, 2, 1.5), [(2.75, 30), (4.25, 10)])
        self.assertEqual(floors(samples[:-1], 2, 1.5), [(2.75, 30)])
        self.assertEqual(floors(samples, 6, 1), [])

    def test_fewer_than_two_windows_cannot_be_judged(self):
        for samples in ([], [(10.0, 1), (11.0, 2)], [(10.0, 1), (11.9, 2), (12.0, 3), (13.9, 4)]):
            with self.subTest(samples=samples), self.assertRaises(ValueError):
                growth(samples, 10, 2)
        self.assertEqual(growth([(10.0, 1), (12.0, 3), (14.0, 5)], 10, 2), (1.0, [(11.0, 1), (13.0, 3)]))
        with self.assertRaises(ValueError):
            floors([(1.0, 1)], 0, 0)


class TheilSen(unittest.TestCase):
    def test_the_median_of_every_pair_s_slope(self):
        rows = [
            ("a line", [(0, 0), (1, 2), (2, 4)], 2.0),
            ("one point of five far off", [(0, 0), (1, 1), (2, 2), (3, 3), (4, 100)], 1.0),
            ("an even count of slopes", [(0, 0), (1, 1), (2, 3), (3, 7)], 13 / 6),  # 1, 1.5, 2, 7/3, 3, 4
            ("points at one time skipped", [(0, 0), (0, 5), (1, 1), (2, 2)], 1.0),  # 1, 1, 1, -1.5, -4
            ("falling", [(0, 10), (2, 6), (4, 2)], -2.0),
        ]
        for name, points, slope in rows:
            with self.subTest(name):
                self.assertAlmostEqual(theil_sen(points), slope, delta=1e-12)
        with self.assertRaises(ValueError):
            theil_sen([(1, 1), (1, 2)])


if __name__ == "__main__":
    unittest.main()
