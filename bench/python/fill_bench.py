"""Filling a sheet through Sheet.cell: time against a plain dict loop, and
resident memory per cell.

fill: 1,000,000 mixed cells (60% short strings, 25% integers, 10% floats, 5%
      dates) over 10,000 rows x 100 columns, through Sheet.cell(row, col, text)
      against d[(row, col)] = text. Each fill runs in a fresh interpreter, the
      two in turns; the ratio is of the best of each.
resident bytes per cell: 1,000,000 short-string cells filled in a fresh
      interpreter, the growth of its resident set over the cell count (the
      texts exist beforehand, so the sheet's own memory is what is counted).

Timings on shared VMs are noisy: read the ratios, which come from one run.
QUORVEL_BENCH_CELLS sets the cell count.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
N = int(os.environ.get("QUORVEL_BENCH_CELLS", "1000000"))
COLS = 100
FILL_TARGET = 1.2
RESIDENT_TARGET = 88


FILL_CHILD = r"""
import sys, time
from common import mixed_text
from quorvel import Book
kind, n, cols = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
items = [(i // cols + 1, i % cols + 1, mixed_text(i)) for i in range(n)]
if kind == "cell":
    book = Book()
    cell = book.add_sheet("S").cell
    start = time.perf_counter()
    for r, c, text in items:
        cell(r, c, text)
else:
    d = {}
    start = time.perf_counter()
    for r, c, text in items:
        d[(r, c)] = text
print(time.perf_counter() - start)
"""


def run_child(code, *args):
    # The children import common from here, quorvel from PYTHONPATH.
    path = os.pathsep.join(
        p for p in (HERE, os.environ.get("PYTHONPATH")) if p)
    return float(subprocess.run([sys.executable, "-c", code, *map(str, args)],
                                check=True, capture_output=True, text=True,
                                env=dict(os.environ, PYTHONPATH=path)).stdout)


def fill_ratio(rounds=5):
    """Each fill in a fresh interpreter, as a program's first fill runs (page
    faults included), the two kinds in turns; the best of each."""
    t_ours, t_plain = [], []
    for _ in range(rounds):
        t_ours.append(run_child(FILL_CHILD, "cell", N, COLS))
        t_plain.append(run_child(FILL_CHILD, "dict", N, COLS))
    return min(t_ours), min(t_plain)


RESIDENT_CHILD = r"""
import os, sys
from quorvel import Book
n = int(sys.argv[1])
texts = [f"item{i % 997}" for i in range(n)]
PAGE = os.sysconf("SC_PAGESIZE")
def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE
book = Book()
sheet = book.add_sheet("S")
cell = sheet.cell
before = resident()
for i, text in enumerate(texts):
    cell(i // 100 + 1, i % 100 + 1, text)
print((resident() - before) / n)
"""


def resident_per_cell():
    return run_child(RESIDENT_CHILD, N)


if __name__ == "__main__":
    t_ours, t_plain = fill_ratio()
    print(f"fill {N:,} mixed cells: Sheet.cell {t_ours * 1e3:.0f} ms, "
          f"dict loop {t_plain * 1e3:.0f} ms")
    print(f"fill: Sheet.cell / dict loop = {t_ours / t_plain:.2f} "
          f"(target <= {FILL_TARGET})")
    print(f"resident bytes per cell: {resident_per_cell():.1f} "
          f"(target <= {RESIDENT_TARGET})")
