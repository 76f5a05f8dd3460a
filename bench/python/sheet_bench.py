"""Sheet fill, JSON export and searches against plain-Python counterparts.

(a) 1,000,000 cells through Sheet.cell(row, col, text) and Book.to_json(),
    against a dict of (row, col) -> value and json.dumps of a list of cell
    dicts.
(b) Searches over 1,000,000 mixed cells, against Python loops.

Timings on shared VMs are noisy: read the ratios, which come from one run.
"""
import json
import os
import re

from common import best_of, mixed_text
from quorvel import Book

N = int(os.environ.get("QUORVEL_BENCH_CELLS", "1000000"))
COLS = 100  # cells per row


def position(i):
    return i // COLS + 1, i % COLS + 1


def row(label, ours, theirs, unit=""):
    ratio = theirs / ours if ours > 0 else float("inf")
    print(f"{label:<34} {ours * 1e3:>10.3f} ms {theirs * 1e3:>10.3f} ms "
          f"{ratio:>7.1f}x {unit}")


def header(title):
    print(f"\n{title}")
    print(f"{'':<34} {'quorvel':>13} {'plain Python':>13} {'speed-up':>8}")


def bench_fill_and_export():
    texts = [f"text {i}" for i in range(N)]

    def fill_ours():
        sheet = Book()
        s = sheet.add_sheet("S")
        cell = s.cell
        for i, text in enumerate(texts):
            r, c = position(i)
            cell(r, c, text)
        return sheet

    def fill_plain():
        d = {}
        for i, text in enumerate(texts):
            d[position(i)] = text
        return d

    t_fill, book = best_of(fill_ours, repeat=1)
    t_fill_py, plain = best_of(fill_plain, repeat=1)
    t_json, text = best_of(book.to_json, repeat=2)
    t_json_py, text_py = best_of(
        lambda: json.dumps([{"row": r, "column": c, "value": v}
                            for (r, c), v in plain.items()]), repeat=2)
    header(f"(a) fill and export, {N:,} cells")
    row("fill: Sheet.cell vs dict", t_fill, t_fill_py,
        f"{N / t_fill:,.0f} cells/s vs {N / t_fill_py:,.0f} cells/s")
    mb, mb_py = len(text) / 1e6, len(text_py) / 1e6
    row("export: to_json vs json.dumps", t_json, t_json_py,
        f"{mb / t_json:,.0f} MB/s ({mb:.1f} MB) vs {mb_py / t_json_py:,.0f} MB/s "
        f"({mb_py:.1f} MB)")


def bench_searches():
    book = Book()
    sheet = book.add_sheet("S")
    values = {}
    for i in range(N):
        r, c = position(i)
        text = mixed_text(i)
        sheet.cell(r, c, text)
        values[(r, c)] = text  # each text reads back unchanged
    # Unique texts at position 10 and at the end of the sheet's own search
    # order (map order, which an empty pattern lists in full), so a first
    # search meets them early and late.
    in_order = sheet.find_cells_by_regex("")
    first, last = "the tenth cell", "the very last cell"
    for cell, text in ((in_order[10], first), (in_order[-1], last)):
        cell.value = text
        values[(cell.row, cell.column)] = text
    texts_in_order = [c.value for c in in_order]
    del in_order
    end_row = position(N - 1)[0]
    quarter = (1, end_row // 2, 1, COLS // 2)

    header(f"(b) searches over {N:,} mixed cells")
    pattern = r"^item99\d$"
    rx = re.compile("(?i)" + pattern)

    t_ours, hits = best_of(lambda: sheet.find_cells_by_regex(pattern))
    t_loop, loop_hits = best_of(
        lambda: [c for c in sheet.cells if rx.search(c.value)], repeat=1)
    assert len(hits) == len(loop_hits)
    row(f"find_cells_by_regex ({len(hits)} hits)", t_ours, t_loop,
        "vs [c for c in sheet.cells if rx.search(c.value)]")
    t_plain, _ = best_of(lambda: [k for k, v in values.items() if rx.search(v)])
    row("  same, plain dict of values", t_ours, t_plain)

    for label, target in (("at position 10", first), ("at the end", last)):
        t_ours, found = best_of(lambda: sheet.find_cell_by_str(target))
        t_plain, _ = best_of(lambda: next(
            i for i, v in enumerate(texts_in_order) if v.strip() == target))
        assert found is not None and found.value == target
        row(f"find_cell_by_str {label}", t_ours, t_plain,
            "vs a loop over the texts in the same order")

    t_ours, cells = best_of(lambda: sheet.cells, repeat=2)
    t_plain, _ = best_of(lambda: sorted(values.items()), repeat=2)
    assert len(cells) == N
    del cells
    row("cells (sorted Cell objects)", t_ours, t_plain, "vs sorted(dict.items())")

    sr, er, sc, ec = quarter
    t_ours, part = best_of(lambda: sheet.get_cells_by_range(sr, er, sc, ec))
    t_plain, plain_part = best_of(lambda: sorted(
        kv for kv in values.items()
        if sr <= kv[0][0] <= er and sc <= kv[0][1] <= ec))
    assert len(part) == len(plain_part)
    row(f"get_cells_by_range ({len(part):,} cells)", t_ours, t_plain,
        "vs filter + sort of dict")


if __name__ == "__main__":
    bench_fill_and_export()
    bench_searches()
