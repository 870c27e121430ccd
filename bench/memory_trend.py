# How much a process's memory grew over a run, from the least sample of each window of it.
# What the load holds for a while (a call, a burst of transactions, memory not yet handed back) lifts the
# samples of a window, not its least one; the Theil-Sen slope of those floors (the median of the slopes
# between every two of them) is not moved by a few windows off the line, a late excursion among them. A
# process that keeps what it takes lifts every floor after the first: that is growth.
import statistics


def floors(samples, start, window):
    """(middle of the window, least value) for each whole window of `window` minutes from minute `start`
    on, given samples as (minute, value); a sample on a boundary opens the next window, and the window
    the samples end in is left out unless they reach its end."""
    if window <= 0:
        raise ValueError("the window must be longer than zero")
    late = [(m, v) for m, v in samples if m >= start]
    if not late:
        return []
    whole = int((max(m for m, _ in late) - start) / window)
    least = {}
    for minute, value in late:
        k = int((minute - start) / window)
        if k < whole:
            least[k] = min(value, least.get(k, value))
    return [(start + (k + 0.5) * window, least[k]) for k in sorted(least)]


def theil_sen(points):
    """The median of the slopes between every two points of different x."""
    slopes = [(y2 - y1) / (x2 - x1) for i, (x1, y1) in enumerate(points) for x2, y2 in points[i + 1:] if x2 != x1]
    if not slopes:
        raise ValueError("a slope needs two points at different times")
    return statistics.median(slopes)


def least_squares(points):
    """The least-squares slope of the points, which one excursion far off the line moves."""
    mx = sum(x for x, _ in points) / len(points)
    my = sum(y for _, y in points) / len(points)
    spread = sum((x - mx) ** 2 for x, _ in points)
    if spread == 0:
        raise ValueError("a slope needs two points at different times")
    return sum((x - mx) * (y - my) for x, y in points) / spread


def growth(samples, start, window):
    """Growth per minute after minute `start`: the Theil-Sen slope of the floors of its windows of `window`
    minutes, and those floors. ValueError when fewer than two whole windows were sampled."""
    lows = floors(samples, start, window)
    if len(lows) < 2:
        raise ValueError(f"fewer than two whole windows of {window:g} minutes after minute {start:g}")
    return theil_sen(lows), lows
