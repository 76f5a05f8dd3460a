"""Book.to_json() on one 1,000,000-cell sheet, str creation included, beside
orjson.dumps of the same records.

The sheet: 10,000 rows by 100 columns of a realistic mix, 60% short strings
(2% with a quotation mark or a line break), 25% integers, 10% floats, 5%
dates; one cell in 20 carries a formula, one in 50 a style; 2,000 comments
and 500 merged ranges. It is filled through Sheet.cell row by row; then
again with 2% of the texts accented (ASCII text is written straight into
its str, any other is decoded once more); then in random order (which
scatters the cells in memory against the key order the export walks).

Each figure is the median over several fresh processes, each pinned to one
core (the export runs on the calling thread): the first call in the
process, and the best of the repeated calls after it. Times are the calling
thread's CPU time (page faults included), so that other load on a shared
machine does not count. The orjson side dumps the records the book's own
to_dict() gives (so the output is of equal size; its size is printed), in a
process of its own. Without orjson installed that comparison is skipped
with a line saying so.

Timings on shared VMs are noisy: compare builds within one run.
"""
import gc
import json
import os
import statistics
import subprocess
import sys
import time

from common import mixed_text

N = int(os.environ.get("QUORVEL_BENCH_CELLS", "1000000"))
RUNS = int(os.environ.get("QUORVEL_BENCH_RUNS", "5"))
REPEAT = 5
COLS = 100
TARGET_MB_S = 500


def cell_text(i, accented):
    """The text of cell i: the mixed sheet, with a share of texts that need
    escaping and, when accented, a share with accented letters."""
    k = i % 100
    if k == 1 and accented:
        return f"Straße {i % 89}"
    if k == 2 and accented:
        return f"café {i % 71}"
    if k == 3:
        return f'say "hi" {i % 53}'
    if k == 4:
        return f"line {i % 31}\nnext"
    return mixed_text(i)


def make_book(shuffled, accented):
    import random
    from quorvel import Book

    book = Book()
    sheet = book.add_sheet("S")
    cell = sheet.cell
    order = list(range(N))
    if shuffled:
        random.Random(7).shuffle(order)
    for i in order:
        c = cell(i // COLS + 1, i % COLS + 1, cell_text(i, accented))
        if i % 20 == 7:
            c.formula = f"=SUM(A{i // COLS + 1}:C{i // COLS + 1})"
        if i % 50 == 9:
            c.style = f"st{i % 7}"
    rows = max(1, N // COLS)
    for j in range(2000):
        sheet.add_comment(j * 37 % rows + 1, j % COLS + 1,
                          f"note {j}: check this", f"author{j % 5}")
    for j in range(500):
        row = j * 13 % rows + 1
        sheet.add_merge_cells(row, row + 1, j % 90 + 1, j % 90 + 3)
    return book


def timed(fn):
    """CPU times of the calling thread for the first call and the best of
    REPEAT more, and the result's size (its length in UTF-8 bytes)."""
    times, size = [], 0
    for _ in range(REPEAT + 1):
        start = time.thread_time()
        out = fn()
        times.append(time.thread_time() - start)
        size = len(out.encode() if isinstance(out, str) else out)
        del out
    return times[0], min(times[1:]), size


def child(tool, shuffled, accented):
    book = make_book(shuffled, accented)
    if tool == "quorvel":
        fn = book.to_json
    else:
        import orjson
        records = book.to_dict()
        del book
        fn = lambda: orjson.dumps(records)  # noqa: E731
    gc.collect()
    gc.disable()  # as json.dumps callers would see it: no collection inside
    first, warm, size = timed(fn)
    print(json.dumps({"first": first, "warm": warm, "size": size}))


def one_core():
    """The core the children are pinned to: the first this process may use."""
    try:
        return min(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return None


def run_children(tool, shuffled, accented):
    core = one_core()

    def pin():
        if core is not None:
            os.sched_setaffinity(0, {core})

    results = []
    for _ in range(RUNS):
        out = subprocess.run(
            [sys.executable, __file__, "--child", tool,
             "random" if shuffled else "rows",
             "accented" if accented else "ascii"],
            check=True, capture_output=True, text=True, preexec_fn=pin)
        results.append(json.loads(out.stdout.strip().splitlines()[-1]))
    size = results[0]["size"]
    first = statistics.median(size / 1e6 / r["first"] for r in results)
    warm = statistics.median(size / 1e6 / r["warm"] for r in results)
    return first, warm, size


def have_orjson():
    try:
        import orjson  # noqa: F401
    except ImportError:
        return False
    return True


def measure(shuffled, accented, compare):
    order = "random order" if shuffled else "row by row"
    if accented:
        order += ", 2% of texts accented"
    first, warm, size = run_children("quorvel", shuffled, accented)
    print(f"to_json, {N:,} cells ({order}), one core, median of {RUNS} "
          f"processes: first call {first:,.0f} MB/s, warm {warm:,.0f} MB/s "
          f"({size / 1e6:.1f} MB; target >= {TARGET_MB_S})")
    if not compare:
        return
    o_first, o_warm, o_size = run_children("orjson", shuffled, accented)
    print(f"  orjson.dumps of the same records: first call {o_first:,.0f} "
          f"MB/s, warm {o_warm:,.0f} MB/s ({o_size / 1e6:.1f} MB)")
    print(f"  ratio to orjson (time, orjson / to_json; target >= 1.0): "
          f"first call {(o_size / o_first) / (size / first):.2f}, "
          f"warm {(o_size / o_warm) / (size / warm):.2f}")


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3] == "random", sys.argv[4] == "accented")
        return
    compare = have_orjson()
    if not compare:
        print("orjson is not installed: the comparison with it is skipped "
              "(pip install orjson to see it)")
    measure(shuffled=False, accented=False, compare=compare)
    measure(shuffled=False, accented=True, compare=compare)
    measure(shuffled=True, accented=False, compare=compare)


if __name__ == "__main__":
    main()
