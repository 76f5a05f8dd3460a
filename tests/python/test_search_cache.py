"""The text and pattern searches of a sheet keep a cache of its value texts
(built by the second search of an unchanged sheet, read by the later ones).
These tests check that no write leaves a sheet answering from a stale cache,
whichever sheet of a copy group the write goes through, and that a search
still answers when there is no memory to build the cache."""
import gc
import os
import re
import subprocess
import sys
import textwrap
from datetime import datetime

import pytest

from quorvel import Book, Service

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


# SECTION: every write path between two searches, against a Python model
#
# The model holds, per sheet, a dict key -> Kept, where a Kept stands for one
# native cell: the coordinate it reports and its value text. Its rules:
# - a copy (copy_sheet) holds its source's Kept objects under the same keys;
# - a write changes the one Kept, so every sheet that holds it sees the text;
# - a new key is added to the sheet it was written through only;
# - delete_rows(idx, n) on a sheet drops that sheet's keys of rows idx to
#   idx + n - 1 and moves its keys of later rows up by n; a moved cell reports
#   its new key there, in every sheet that holds it, while the other sheets
#   keep it under its old key; a dropped cell keeps its coordinate.
#   delete_cols alike with columns.

ROWS, COLS = 30, 10
TARGET = (20, 5)                    # the written key: a unique "north N" text
NEW_KEY = (ROWS + 5, COLS + 2)      # a key no sheet holds
NEW = " north 1 fresh "             # trimmed by the equality searches
WHITE = " \t\n\v\f\r"
# Texts that become typed values, and the value texts they read back as.
TYPED = {"42": "42", "TRUE": "true", "2.5": "2.5",
         "2024-01-31 12:00:00": "2024-01-31 12:00:00"}


def initial_text(r, c):
    k = (r * 7 + c * 3) % 10
    if k in (0, 1):
        return "needle" if k else " needle "
    if k == 2:
        return "Needle"  # a pattern hit, not an equal text
    if k == 3:
        return "x %d" % (r % 5)
    if k == 4:
        return list(TYPED)[(r + c) % 4]
    return "north %d" % (r * 100 + c)


class Kept:
    __slots__ = ("row", "col", "text")

    def __init__(self, row, col, text):
        self.row, self.col, self.text = row, col, text


class Monthly(Service):
    pass


def warm(sheet):
    # The second search of an unchanged sheet builds its cache, the later
    # ones read it.
    for _ in range(2):
        sheet.find_cells_by_str("needle")
        sheet.find_cells_by_regex("north 1")
    sheet.find_cell_by_str("needle")
    sheet.find_cell_by_regex("north 1")


class Scene:
    """Sheets A, B = copy of A, C = copy of B, D (A's book), E (another
    book) and F (a service's workbook), and their model."""

    def __init__(self):
        self.owners = [Book(), Book(), Monthly(None)]
        self.sheets, self.model = {}, {}
        book, other, service = self.owners
        self.fill("A", book.add_sheet("A"))
        self.fill("D", book.add_sheet("D"))
        self.fill("E", other.add_sheet("E"))
        self.fill("F", service._add_sheet("F"))
        self.copy("B", book.copy_sheet, "A")
        self.copy("C", book.copy_sheet, "B")

    def fill(self, name, sheet):
        self.sheets[name] = sheet
        self.model[name] = {}
        for r in range(1, ROWS + 1):
            for c in range(1, COLS + 1):
                text = initial_text(r, c)
                sheet.cell(r, c, text)
                self.model[name][(r, c)] = Kept(r, c, TYPED.get(text, text))

    def copy(self, name, copy_sheet, source):
        self.sheets[name] = copy_sheet(self.sheets[source])
        self.model[name] = dict(self.model[source])
        return self.sheets[name]

    def delete(self, name, axis, idx, n):
        sheet = self.sheets[name]
        (sheet.delete_rows if axis == 0 else sheet.delete_cols)(idx, n)
        kept = {}
        for key, cell in self.model[name].items():
            if key[axis] < idx:
                kept[key] = cell
            elif key[axis] >= idx + n:
                key = (key[0] - n, key[1]) if axis == 0 else (key[0], key[1] - n)
                cell.row, cell.col = key
                kept[key] = cell
        self.model[name] = kept


def only(cells):
    assert len(cells) == 1, [(c.row, c.column, c.value) for c in cells]
    return cells[0]


def pattern(text):
    # A literal, in another case: the pattern searches ignore case.
    return re.escape(text.strip(WHITE)).upper()


def check_all(scene, texts):
    for name, sheet in scene.sheets.items():
        cells = scene.model[name].values()
        for text in texts + ["needle"]:
            want = sorted((k.row, k.col, k.text) for k in cells
                          if k.text.strip(WHITE) == text.strip(WHITE))
            check(name, sheet.find_cells_by_str, sheet.find_cell_by_str,
                  text, want)
        for regex in [pattern(t) for t in texts] + ["north 1"]:
            want = sorted((k.row, k.col, k.text) for k in cells
                          if re.search(regex, k.text, re.IGNORECASE))
            check(name, sheet.find_cells_by_regex, sheet.find_cell_by_regex,
                  regex, want)


def check(name, find_all, find_first, arg, want):
    # Each twice: the second search of an unchanged sheet builds its cache.
    for _ in range(2):
        got = sorted((c.row, c.column, c.value) for c in find_all(arg))
        assert got == want, (name, find_all.__name__, arg)
    for _ in range(2):
        hit = find_first(arg)
        if not want:
            assert hit is None, (name, find_first.__name__, arg)
        else:
            assert (hit.row, hit.column, hit.value) in want, (
                name, find_first.__name__, arg)


# Each write path: prepare(scene, x), run before the caches are built,
# returns what write(scene, x, prepared) needs; write changes the library
# and the model, and returns the texts to search for (new, old).

def the_cell(scene, x):
    return scene.sheets[x].cell(*TARGET)


def cell_without_its_sheet(scene, x):
    # The cell is reached through a copy that is gone by the write; its
    # group still holds it.
    book = Book()
    temp = book.copy_sheet(scene.sheets[x])
    warm(temp)
    cell = temp.cell(*TARGET)
    del temp, book
    gc.collect()
    return cell


def nothing(scene, x):
    return None


def text_write(apply, text=None):
    """A write that gives the target cell `text` (None: leaves its text);
    apply(sheet, prepared, old) does it through the library."""
    def write(scene, x, prepared):
        kept = scene.model[x][TARGET]
        old = kept.text
        apply(scene.sheets[x], prepared, old)
        if text is not None:
            kept.text = text
        return kept.text, old
    return write


def new_key(scene, x, prepared):
    scene.sheets[x].cell(*NEW_KEY, NEW)
    scene.model[x][NEW_KEY] = Kept(*NEW_KEY, NEW)
    return NEW, scene.model[x][TARGET].text


def deletion(axis):
    # Drops the rows (column) just before the target, which moves.
    def write(scene, x, prepared):
        n = 2 if axis == 0 else 1
        idx = TARGET[axis] - n
        dropped = scene.model[x][(idx, TARGET[1]) if axis == 0 else (TARGET[0], idx)]
        moved = scene.model[x][TARGET]
        scene.delete(x, axis, idx, n)
        return moved.text, dropped.text
    return write


def copy_then_write(through_copy):
    # The new copy (in another book, or in a service's workbook) joins the
    # group with its cache built, then a write goes through the copy or
    # through its source.
    def write(scene, x, prepared):
        owner = Book() if through_copy else Monthly(None)
        scene.owners.append(owner)
        copy_sheet = owner.copy_sheet if isinstance(owner, Book) else owner._copy_sheet
        warm(scene.copy("N", copy_sheet, x))
        return text_write(lambda s, p, old: s.cell(*TARGET, NEW), NEW)(
            scene, "N" if through_copy else x, prepared)
    return write


def set_attr(name, value):
    return lambda sheet, cell, old: setattr(cell, name, value)


def call(name, value):
    return lambda sheet, cell, old: getattr(cell, name)(value)


WRITES = {
    "sheet_cell_existing_key": (
        nothing, text_write(lambda s, p, old: s.cell(*TARGET, NEW), NEW)),
    "sheet_cell_new_key": (nothing, new_key),
    "sheet_cell_without_value": (
        nothing, text_write(lambda s, p, old: s.cell(*TARGET))),
    "cell_value": (the_cell, text_write(set_attr("value", NEW), NEW)),
    "cell_formula": (the_cell, text_write(set_attr("formula", "=A1"))),
    "cell_style": (the_cell, text_write(set_attr("style", "bold"))),
    "cell_hidden_value": (the_cell, text_write(set_attr("hidden_value", "needle"))),
    "set_value_bool": (the_cell, text_write(call("set_value_bool", False), "false")),
    "set_value_number": (the_cell, text_write(call("set_value_number", 2.5), "2.5")),
    "set_value_integer": (the_cell, text_write(call("set_value_integer", -17), "-17")),
    "set_value_datetime": (the_cell, text_write(
        call("set_value_datetime", datetime(2023, 4, 5, 6, 7, 8)),
        "2023-04-05 06:07:08")),
    "cell_without_its_sheet_and_book": (
        cell_without_its_sheet, text_write(set_attr("value", NEW), NEW)),
    "delete_rows": (nothing, deletion(0)),
    "delete_cols": (nothing, deletion(1)),
    "copy_sheet_then_write_source": (nothing, copy_then_write(False)),
    "copy_sheet_then_write_copy": (nothing, copy_then_write(True)),
    "found_by_str": (nothing, text_write(
        lambda s, p, old: setattr(s.find_cell_by_str(old), "value", NEW), NEW)),
    "found_by_regex": (nothing, text_write(
        lambda s, p, old: setattr(
            only(s.find_cells_by_regex("^%s$" % re.escape(old))), "value", NEW),
        NEW)),
    "found_by_range": (nothing, text_write(
        lambda s, p, old: setattr(
            only(s.get_cells_by_range(TARGET[0], TARGET[0], TARGET[1], TARGET[1])),
            "value", NEW),
        NEW)),
    "found_in_cells": (nothing, text_write(
        lambda s, p, old: setattr(
            only([c for c in s.cells if c.value == old]), "value", NEW),
        NEW)),
}

# A deletion before the caches are built, so that the group's sheets hold
# some cells under different keys: (sheet, axis, idx, n).
PRIOR = {
    "no_deletion": None,
    "rows_of_source": ("A", 0, 5, 3),
    "rows_of_copy": ("B", 0, 5, 3),
    "target_row_dropped_from_source": ("A", 0, 19, 3),
    "cols_of_source": ("A", 1, 2, 1),
}


@pytest.mark.parametrize("prior", PRIOR.values(), ids=PRIOR.keys())
@pytest.mark.parametrize("through", ["A", "B", "C"])
@pytest.mark.parametrize("prepare, write", WRITES.values(), ids=WRITES.keys())
def test_searches_follow_each_write(prepare, write, through, prior):
    scene = Scene()
    if prior is not None:
        scene.delete(*prior)
    prepared = prepare(scene, through)
    for sheet in scene.sheets.values():
        warm(sheet)
    new, old = write(scene, through, prepared)
    check_all(scene, [new, old])


# SECTION: a search never fails for want of memory for its cache
#
# On a small board the address space left may not hold a sheet's cache: a
# search must then answer from the cells, every time, and not raise.

LIMITED = textwrap.dedent(r"""
    import resource
    from quorvel import Book
    from quorvel.readable import Finder

    SLACK = {slack}
    PATTERN = r"^north 4\d\d$"  # 100 cells: the answers need little memory


    def text(i):
        return "needle" if i % 10000 == 7 else "north %d" % i


    def finder_sheet(n):
        cells = [dict(row=i // 50 + 1, column=i % 50 + 1, value=text(i),
                      formula=None, data_type="s", style_id=None)
                 for i in range(n)]
        return Finder([dict(name="R", sheet_state="visible", merge_cells=[],
                            cells=cells)]).sheets[0]


    def coords(cells):
        return sorted((c.row, c.column) for c in cells)


    def vm_size():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024


    book = Book()
    sheet = book.add_sheet("S")
    for i in range(200000):
        sheet.cell(i // 50 + 1, i % 50 + 1, text(i))
    # Each search on each kind of sheet gives the answers to expect. It runs
    # twice, so that the thread makes its buffers and its pattern engine's
    # stack: those need memory too, once.
    want = {{}}
    for name, warm in (("sheet", sheet), ("readable", finder_sheet(50000))):
        for _ in range(2):
            for kind, arg in (("str", "needle"), ("regex", PATTERN)):
                want[name, kind] = coords(getattr(warm, "find_cells_by_" + kind)(arg))
                getattr(warm, "find_cell_by_" + kind)(arg)
    # Sheets without a current cache when the limit comes: a copy never
    # searched, a new finder's sheet, and the warmed sheet written since.
    targets = [("copy", "sheet", book.copy_sheet(sheet)),
               ("readable", "readable", finder_sheet(50000)),
               ("written", "sheet", sheet)]
    sheet.cell(1, 1, text(0))
    calls = [(name, kind, getattr(target, ("find_cells_by_", "find_cell_by_")[one] + kind),
              arg, want[like, kind], one)
             for name, like, target in targets
             for kind, arg in (("str", "needle"), ("regex", PATTERN))
             for one in (False, True)]
    outcome = [0] * (6 * len(calls))  # 0 right, 1 wrong, 2 MemoryError
    error = None

    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + SLACK, hard))
    for n in range(len(outcome)):
        name, kind, search, arg, expected, one = calls[n % len(calls)]
        try:
            got = search(arg)
        except MemoryError as e:
            outcome[n], error = 2, e
            continue
        if one:
            right = got is not None and (got.row, got.column) in expected
        else:
            right = coords(got) == expected
        outcome[n] = 0 if right else 1
        del got
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

    bad = ["round %d %s %s: %s" % (n // len(calls), calls[n % len(calls)][0],
                                   calls[n % len(calls)][2].__name__,
                                   ("wrong answer", "MemoryError")[outcome[n] - 1])
           for n in range(len(outcome)) if outcome[n]]
    print("VERDICT", "ok" if not bad else "%d of %d failed" % (len(bad), len(outcome)))
    for line in bad:
        print(line)
    if error is not None:
        print("first error:", repr(error))
    """)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer reserves address space")
@pytest.mark.skipif(not os.path.exists("/proc/self/status"),
                    reason="needs /proc for the process's size")
@pytest.mark.parametrize("slack", [0, 256 << 10, 1 << 20],
                         ids=["0", "256KiB", "1MiB"])
def test_searches_answer_without_memory_for_a_cache(slack):
    pytest.importorskip("resource")
    # One thread: a pool worker makes its pattern engine's stack on its first
    # pattern search, and which worker takes which piece varies; under the
    # limit that first search may fail whatever the caches do.
    env = dict(os.environ, QUORVEL_NUM_THREADS="1")
    result = subprocess.run([sys.executable, "-c", LIMITED.format(slack=slack)],
                            capture_output=True, text=True, timeout=300,
                            env=env)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.startswith("VERDICT ok"), result.stdout[-3000:]
