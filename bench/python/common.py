"""What the benchmarks here share: the texts of the mixed sheet and a timer.

The mixed sheet is 10,000 rows by 100 columns: 60% short strings, 25%
integers, 10% floats, 5% dates. Not a benchmark itself: scripts/py_bench.sh
runs only the *_bench.py files.
"""
import time


def mixed_text(i):
    """The text of cell i of the mixed sheet, the same for every run."""
    k = i % 20
    if k < 12:  # 60% short strings
        return f"item{i % 997}"
    if k < 17:  # 25% integers
        return str(i)
    if k < 19:  # 10% floats
        return f"{i}.25"
    return f"2024-{i % 12 + 1:02d}-{i % 28 + 1:02d} 12:30:00"  # 5% dates


def random_mixed_text(rng):
    """A text of the mixed sheet drawn from rng: short strings of varied
    letters, so a letter pattern hits a share of them rather than all or
    none."""
    kind = rng.randrange(100)
    if kind < 60:
        return "".join(rng.choice("abcdefghijklmnopqrstuvwxyz")
                       for _ in range(rng.randrange(6, 11)))
    if kind < 85:
        return str(rng.randrange(2000000) - 1000000)
    if kind < 95:
        return str(rng.randrange(10000000) / 1000.0)
    return "%04d-%02d-%02d %02d:00:00" % (
        1990 + rng.randrange(40), 1 + rng.randrange(12), 1 + rng.randrange(28),
        rng.randrange(24))


def best_of(fn, repeat=3):
    """The shortest of repeat calls of fn, and the last call's result. Each
    call's result is dropped before the next call, so no two are alive at
    once."""
    best, result = None, None
    for _ in range(repeat):
        result = None
        start = time.perf_counter()
        result = fn()
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    return best, result
