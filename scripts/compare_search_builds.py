"""Runs the same sheet searches on two builds and reports any difference.

    python3 scripts/compare_search_builds.py OLD_STAGE NEW_STAGE [SEEDS]

Each STAGE is a directory holding the quorvel package (scripts/stage.sh
prints one). For each seed, both builds fill the same random sheets (every
value kind, texts made to trip literal and case shortcuts), change cells in
every way between searches, and run every text and pattern search, and
every listing in key order (cells, ranges, boundaries, the JSON text), on
them and on a large sparse sheet; the results (coordinates and value texts
of the cells found, or the error's type and message) must be equal. Exits 1
on the first difference.
"""
import json
import os
import subprocess
import sys

CHILD = r'''
import datetime, hashlib, json, random, sys
from quorvel import Book

WORDS = ["north", "NORTH", "NoRtH", "k", "K", "\u212a", "s", "S", "\u017f",
         "x", "X", "xa", "\u00e9", "\u00c9", "\u00df", "ss", "i", "I",
         "\u0131", "\u0130", "needle", "ab", "abab", "nort", "h", " ", "\t",
         "\u3000", "\u00a0", "1", "12", "-", ".", ":", "+", "true", "nan",
         "a|b", "[x]", "\\", "2020-01-02", "1e5", "0.5", "#", "a-b"]
PATTERNS = ["north", "NoRtH", "orth", "nor+th", "nort?h", "no{1}rth",
            "north\\E?", "nort(?#c)?h", "nort\\Q\\E?h", "nor[t]h", "n.rth",
            "^north", "north$", "(?x)no rth", "no rth", "(?-i)NORTH",
            "ab|cd", "abab", "needle", "\u00e9", "\u00df", "ss", "i", "I",
            "\u0131", "\u0130", "\u212a", "k", "K", "ks", "s", "\u017f",
            "x", "x[a-t]", "a[a-f]", "\\s", "1", "12", "-1", "\\.5", "true",
            "2020-", ":00", "nan", "inf", "k+", "", "^", ".", "(", "[",
            "a{", "\\d+:\\d+", "(*COMMIT)x", "\\|", "\\\\", "h\\Kn", "0.5",
            "e+", "(?<=h)n", "1e", "x*k", "false", "tru",
            # Plain literals, matched without the engine where the texts
            # are packed: across text edges, with punctuation, long.
            "hn", "th", "h n", "  ", " ", "eedl", "ortho", "xa", "XA",
            "-", "0", "-0", "#", "#a-b", "A-B", "1e5", "2020-01", "02 ",
            "nOrth north", "northnorthnorthnorthnorth", "i i", "true1"]

def value(rng):
    k = rng.random()
    if k < 0.5:
        return "".join(rng.choice(WORDS) for _ in range(rng.randrange(5)))
    if k < 0.65:
        return str(rng.randrange(-2000000, 2000000))
    if k < 0.75:
        return rng.choice(["nan", "inf", "-inf", "-0.0", "1e21", "2.5",
                           str(rng.random() * 1000)])
    if k < 0.8:
        return rng.choice(["TRUE", "false", "True"])
    if k < 0.9:
        return "%04d-%02d-%02d %02d:%02d:%02d" % (
            rng.randrange(1900, 2100), rng.randrange(1, 13),
            rng.randrange(1, 29), rng.randrange(24), rng.randrange(60),
            rng.randrange(60))
    return ""

def key(c):
    return (c.row, c.column, c.value if isinstance(c.value, str) else repr(c.value))

# Map order differs from process to process (each map draws a seed), so a
# result is given as its cells sorted, with whether they came in map order
# (and, for a first search, whether it is the first in map order of the
# cells that the search for all finds).
def run(call):
    try:
        return ["ok", call()]
    except Exception as e:
        return ["error", type(e).__name__, str(e)]

def searches(sheet, rng, out):
    # Cells are told apart by coordinate and value; the few that share
    # both (a copy's renumbered cells) are left out of the order check.
    order, twice = {}, set()
    for k, c in enumerate(sheet.find_cells_range_rows(0, 4294967295)):
        if key(c) in order:
            twice.add(key(c))
        order[key(c)] = k
    def all_of(found):
        at = [order[key(c)] for c in found if key(c) not in twice]
        return [sorted(key(c) for c in found), at == sorted(at)]
    def first_of(found, every):
        if found is None:
            return every == []
        return bool(every) and key(found) == key(every[0])
    sample = [c.value for c in sheet.cells[:: max(1, len(sheet.cells) // 25)]]
    for p in PATTERNS:
        out.append(run(lambda: all_of(sheet.find_cells_by_regex(p))))
        out.append(run(lambda: first_of(sheet.find_cell_by_regex(p),
                                        sheet.find_cells_by_regex(p))))
    for v in ["", " ", "north", "absent", " k ", "true", "nan"] + [
            str(s) for s in sample]:
        for w in (v, " %s\u3000" % v):
            out.append(run(lambda: all_of(sheet.find_cells_by_str(w))))
            out.append(run(lambda: first_of(sheet.find_cell_by_str(w),
                                            sheet.find_cells_by_str(w))))

BOUNDARIES = [("north", "needle"), ("^1", "^2"), ("k", "k"), ("", "x"),
              ("(", "x"), ("x", "[")]

def in_key_order(book, sheet, rng, out, rows, cols):
    # Listed in key order: compared as they stand.
    listed = lambda cells: ["listed", [key(c) for c in cells]]
    out.append(run(lambda: listed(sheet.cells)))
    for _ in range(6):
        bounds = {}
        for name, top in (("start_row", rows), ("end_row", rows),
                          ("start_col", cols), ("end_col", cols)):
            if rng.random() < 0.8:
                bounds[name] = rng.randrange(0, top + 2)
        out.append(run(lambda: listed(sheet.get_cells_by_range(**bounds))))
    for before, after in BOUNDARIES:
        out.append(run(lambda: listed(
            sheet.find_cells_multi_regex(before, after))))
        out.append(run(lambda: listed(
            sheet.find_cells_between_regex(before, after))))
    out.append(run(lambda: ["json", hashlib.sha256(
        book.to_json().encode()).hexdigest()]))

seed = int(sys.argv[1])
rng = random.Random(seed)
book = Book()
sheet = book.add_sheet("S")
rows, cols = rng.choice([(10, 3), (3000, 4), (500, 20)])
for r in range(1, rows + 1):
    for c in range(1, cols + 1):
        if rng.random() < 0.9:
            sheet.cell(r, c, value(rng))
copy = book.copy_sheet(sheet)
out = []
for step in range(4):
    searches(sheet, rng, out)
    searches(copy, rng, out)
    in_key_order(book, sheet, rng, out, rows, cols)
    in_key_order(book, copy, rng, out, rows, cols)
    for _ in range(rng.randrange(1, 20)):
        r, c = rng.randrange(1, rows + 1), rng.randrange(1, cols + 1)
        way = rng.randrange(5)
        target = sheet if rng.random() < 0.5 else copy
        # Cells are reached by key: after a row deletion the sheets that
        # share the cells hold some at keys other than their coordinates.
        if way == 0:
            target.cell(r, c, value(rng))
        elif way == 1:
            target.cell(r, c).value = value(rng)
        elif way == 2:
            target.cell(rows + rng.randrange(1, 5), c, value(rng))
        elif way == 3:
            target.delete_rows(r, 1)
        else:
            target.cell(r, c).set_value_number(rng.random())
# Large enough to be sorted on the pool, piece by piece.
big_book = Book()
big = big_book.add_sheet("B")
for _ in range(150000):
    big.cell(rng.randrange(1, 1000000), rng.randrange(1, 16384), value(rng))
in_key_order(big_book, big, rng, out, 1000000, 16384)
json.dump(out, sys.stdout)
'''


def results(stage, seed):
    env = dict(os.environ, PYTHONPATH=stage)
    text = subprocess.run([sys.executable, "-c", CHILD, str(seed)], env=env,
                          check=True, capture_output=True, text=True).stdout
    return json.loads(text)


def main():
    old, new = sys.argv[1], sys.argv[2]
    seeds = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    total = 0
    for seed in range(seeds):
        a, b = results(old, seed), results(new, seed)
        for name, res in (("old", a), ("new", b)):
            bad = [k for k, r in enumerate(res) if r[0] == "ok" and (
                r[1] is False or (isinstance(r[1], list) and r[1][1] is False))]
            if bad:
                print(f"seed {seed}: {name} build, result {bad[0]} out of map order: {res[bad[0]]!r}")
                sys.exit(1)
        if a != b:
            for k, (x, y) in enumerate(zip(a, b)):
                if x != y:
                    print(f"seed {seed}, result {k}: {x!r} != {y!r}")
                    break
            else:
                print(f"seed {seed}: {len(a)} against {len(b)} results")
            sys.exit(1)
        total += len(a)
    print(f"{seeds} seeds, {total} results, all equal")


if __name__ == "__main__":
    main()
