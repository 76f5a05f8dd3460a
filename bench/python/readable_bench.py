"""Benchmarks of quorvel.readable: building a Finder from dictionaries, and
readable.find_cells_by_regex over ReadableCells and over dictionaries against
a plain Python loop with re.

Run with scripts/py_bench.sh (or PYTHONPATH pointing at a staged build).
Each figure is the best of a few runs; timings on shared machines are noisy.
"""
import gc
import re
import time

from quorvel import readable

SHEETS = 100
CELLS_PER_SHEET = 10_000
READABLE_CELLS = 1_000_000
DICT_CELLS = 100_000
PATTERN = r"item-\d*7$"  # about one value in ten


def cell_dict(row, column):
    return {"row": row, "column": column, "value": "Item-%d" % (row * 31 + column),
            "formula": None, "data_type": "s", "style_id": None}


def sheet_dicts():
    out = []
    for k in range(SHEETS):
        cells = [cell_dict(1 + i // 20, 1 + i % 20)
                 for i in range(CELLS_PER_SHEET)]
        out.append({"name": "Sheet%d" % k, "sheet_state": "visible",
                    "merge_cells": [[1, 1, 1, 2]], "cells": cells})
    return out


def best(fn, runs=3):
    times = []
    result = None
    for _ in range(runs):
        gc.collect()
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    rows = []

    sheets = sheet_dicts()
    total = SHEETS * CELLS_PER_SHEET
    t, finder = best(lambda: readable.Finder(sheets))
    rows.append(("Finder(100 sheets x 10,000 cell dicts)", t, total / t,
                 "cells/s"))
    t, _ = best(lambda: readable.create_finder(sheets))
    rows.append(("create_finder(same)", t, total / t, "cells/s"))
    del sheets

    cells = []
    for s in finder.sheets:
        cells.extend(s.cells)
    assert len(cells) == READABLE_CELLS
    t, found = best(lambda: readable.find_cells_by_regex(PATTERN, cells))
    rows.append(("find_cells_by_regex, 1,000,000 ReadableCells", t,
                 READABLE_CELLS / t, "cells/s"))
    hits_readable = len(found)
    del cells, found, finder

    dicts = [cell_dict(1 + i // 20, 1 + i % 20) for i in range(DICT_CELLS)]
    t_native, found = best(lambda: readable.find_cells_by_regex(PATTERN, dicts))
    rows.append(("find_cells_by_regex, 100,000 dicts", t_native,
                 DICT_CELLS / t_native, "cells/s"))
    compiled = re.compile("(?i)" + PATTERN)

    def python_loop():
        return [d for d in dicts if compiled.search(str(d["value"]))]

    t_python, expected = best(python_loop)
    rows.append(("Python loop with re, 100,000 dicts", t_python,
                 DICT_CELLS / t_python, "cells/s"))
    assert [c.row for c in found] == [d["row"] for d in expected]

    width = max(len(r[0]) for r in rows)
    print("%-*s %10s %16s" % (width, "case", "seconds", "rate"))
    for name, seconds, rate, unit in rows:
        print("%-*s %10.3f %12.0f %s" % (width, name, seconds, rate, unit))
    print("matches: %d of %d ReadableCells, %d of %d dicts" % (
        hits_readable, READABLE_CELLS, len(found), DICT_CELLS))
    print("dicts: native / Python loop time = %.2f" % (t_native / t_python))


if __name__ == "__main__":
    main()
