"""Book.to_json() on one 1,000,000-cell sheet, str creation included.

Cells: 10,000 rows by 100 columns, 60% short strings, 25% integers, 10%
floats, 5% dates, filled through Sheet.cell row by row, then again in random
order (which scatters the cells in memory against the key order the export
walks). Prints the export speed in MB/s of JSON text, best of five, and the
time of the first export in the process.

Timings on shared VMs are noisy: compare builds within one run.
"""
import os
import random
import time

from common import mixed_text
from quorvel import Book

N = int(os.environ.get("QUORVEL_BENCH_CELLS", "1000000"))
COLS = 100
TARGET_MB_S = 500


def make_book(shuffled):
    book = Book()
    cell = book.add_sheet("S").cell
    order = list(range(N))
    if shuffled:
        random.Random(7).shuffle(order)
    for i in order:
        cell(i // COLS + 1, i % COLS + 1, mixed_text(i))
    return book


def measure(shuffled):
    book = make_book(shuffled)
    times, size = [], 0
    for _ in range(5):
        start = time.perf_counter()
        text = book.to_json()
        times.append(time.perf_counter() - start)
        size = len(text)
        del text
    best = min(times)
    mb = size / 1e6
    order = "random order" if shuffled else "row by row"
    print(f"to_json, {N:,} cells ({order}): {mb / best:,.0f} MB/s "
          f"({best * 1e3:.1f} ms for {mb:.1f} MB, first call "
          f"{times[0] * 1e3:.1f} ms; target >= {TARGET_MB_S})")


def main():
    measure(shuffled=False)
    measure(shuffled=True)


if __name__ == "__main__":
    main()
