import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from quorvel import Book, Cell

OVERFLOW = "out of range integral type conversion attempted"


@pytest.fixture
def sheet():
    return Book().add_sheet("S")


@pytest.fixture
def filled(sheet):
    # Row 1: a header; rows 2-4: data; row 0 and column 0 lie outside the
    # default range, as do row 1048577 and column 16385.
    texts = {
        (1, 1): "Name", (1, 2): "Total", (1, 3): "Notes",
        (2, 1): "apple", (2, 2): "10", (2, 3): "  fresh  ",
        (3, 1): "BEGIN", (3, 2): "2.5", (3, 3): "Apple pie",
        (4, 1): "END", (4, 2): "TRUE", (4, 3): "apple",
        (0, 5): "row zero", (5, 0): "col zero",
        (1048577, 1): "far row", (1, 16385): "far col",
    }
    for (r, c), text in texts.items():
        sheet.cell(r, c, text)
    return sheet


def coords(cells):
    return [(c.row, c.column) for c in cells]


# SECTION: an empty sheet

@pytest.mark.parametrize("call, expected", [
    (lambda s: s.cells, []),
    (lambda s: s.get_value_cell(1, 1), ""),
    (lambda s: s.find_value_by_coords(1, 1), None),
    (lambda s: s.get_cells_by_range(), []),
    (lambda s: s.find_cell_by_str("x"), None),
    (lambda s: s.find_cells_by_str(""), []),
    (lambda s: s.find_cell_by_regex(""), None),
    (lambda s: s.find_cells_by_regex(""), []),
    (lambda s: s.find_cell_by_letter("A1"), None),
    (lambda s: s.find_cells_range_cols(0, 65535), []),
    (lambda s: s.find_cells_range_rows(0, 4294967295), []),
    (lambda s: s.find_cells_multi_regex("", ""), []),
    (lambda s: s.find_cells_between_regex("", ""), []),
    (lambda s: s.find_cells_for_cols_by_regex("", 4294967295), []),
    (lambda s: s.find_cells_for_rows_by_regex("", 65535), []),
])
def test_empty_sheet(sheet, call, expected):
    assert call(sheet) == expected


# SECTION: lookups and the range query

def test_value_lookups(filled):
    filled.cell(7, 7)  # exists, Empty
    assert filled.get_value_cell(7, 7) == "" and filled.find_value_by_coords(7, 7) == ""
    assert filled.get_value_cell(8, 8) == "" and filled.find_value_by_coords(8, 8) is None
    assert filled.get_value_cell(row=4, col=2) == "true"
    assert filled.find_value_by_coords(3, 2) == "2.5"


def test_cells_are_sorted_new_views(filled):
    got = filled.cells
    assert coords(got) == sorted(coords(got)) and len(got) == 16
    assert all(isinstance(c, Cell) for c in got)
    a, b = filled.cells[0], filled.cells[0]
    assert a is not b
    a.value = "changed"
    assert b.value == "changed" and filled.get_value_cell(0, 5) == "changed"


@pytest.mark.parametrize("args, kwargs, expected", [
    ((), {}, [(r, c) for r in range(1, 5) for c in range(1, 4)]),
    ((5,), {}, []),
    ((5, None, None, None), {}, []),
    ((3,), {}, [(3, 1), (3, 2), (3, 3), (4, 1), (4, 2), (4, 3)]),
    ((3, 2), {}, []),
    ((), {"start_col": 3, "end_row": 2}, [(1, 3), (2, 3)]),
    ((0, 0), {}, [(0, 5)]),
    ((), {"start_col": 0, "end_col": 0}, [(5, 0)]),
    ((1048577, 4294967295), {}, [(1048577, 1)]),
    ((1, 1), {"start_col": 16385, "end_col": 65535}, [(1, 16385)]),
])
def test_get_cells_by_range(filled, args, kwargs, expected):
    assert coords(filled.get_cells_by_range(*args, **kwargs)) == expected


@pytest.mark.parametrize("kwargs, exc, message", [
    ({"start_col": 65536}, OverflowError, OVERFLOW),
    ({"end_row": -1}, OverflowError, None),
    ({"end_row": 4294967296}, OverflowError, OVERFLOW),
    ({"start_row": 1.0}, TypeError, "argument 'start_row': "),
    ({"end_col": "a"}, TypeError, "argument 'end_col': "),
])
def test_get_cells_by_range_errors(filled, kwargs, exc, message):
    with pytest.raises(exc) as e:
        filled.get_cells_by_range(**kwargs)
    if message is not None:
        assert str(e.value).startswith(message)


def test_shared_cell_renumbered_through_a_copy(sheet):
    # The copy shares its cells with the source; deleting a row of the source
    # renumbers them, but the copy's map keeps its old keys.
    for r in range(1, 6):
        sheet.cell(r, 1, f"v{r}")
    book = Book()
    copy = book.copy_sheet(sheet)
    sheet.delete_rows(2, 1)
    # Listings place and select by the copy's own keys...
    assert [c.value for c in copy.cells] == ["v1", "v2", "v3", "v4", "v5"]
    assert [c.value for c in copy.get_cells_by_range(5, 5)] == ["v5"]
    assert copy.get_value_cell(5, 1) == "v5"
    # ...while the cells report, and the searches test, the renumbered rows.
    assert [c.row for c in copy.cells] == [1, 2, 2, 3, 4]
    assert copy.find_cells_range_rows(5, 5) == []
    assert sorted(c.value for c in copy.find_cells_range_rows(2, 2)) == ["v2", "v3"]


# SECTION: text and pattern searches

@pytest.mark.parametrize("method, arg, expected", [
    # Trimmed on both sides; "END" stands in one cell only, so the answer
    # does not depend on the map order.
    ("find_cell_by_str", "\tEND ", (4, 1)),
    ("find_cell_by_str", "end", None),
    ("find_cell_by_str", "fresh", (2, 3)),
    ("find_cell_by_str", "APPLE", None),
    ("find_cell_by_str", "2.5", (3, 2)),
    ("find_cell_by_str", "true", (4, 2)),
    ("find_cell_by_regex", "^total$", (1, 2)),
    ("find_cell_by_regex", "pie", (3, 3)),
    ("find_cell_by_regex", "^nothing", None),
    ("find_cell_by_letter", "B3", (3, 2)),
    ("find_cell_by_letter", "b3", (3, 2)),
    ("find_cell_by_letter", "$B$3", (3, 2)),
    ("find_cell_by_letter", "Z99", None),
])
def test_single_result_searches(filled, method, arg, expected):
    found = getattr(filled, method)(arg)
    assert (None if found is None else (found.row, found.column)) == expected


def test_list_searches(filled):
    assert sorted(coords(filled.find_cells_by_str("apple"))) == [(2, 1), (4, 3)]
    assert sorted(coords(filled.find_cells_by_regex("APPLE"))) == [(2, 1), (3, 3), (4, 3)]
    assert sorted(coords(filled.find_cells_range_cols(3, 3))) == [
        (1, 3), (2, 3), (3, 3), (4, 3)]
    assert filled.find_cells_range_cols(3, 2) == []
    assert sorted(coords(filled.find_cells_range_rows(4, 4294967295))) == [
        (4, 1), (4, 2), (4, 3), (5, 0), (1048577, 1)]
    assert coords(filled.find_cells_for_cols_by_regex("", 0)) == [(0, 5)]
    assert sorted(coords(filled.find_cells_for_cols_by_regex("^a", 3))) == [(2, 1), (3, 3)]
    assert sorted(coords(filled.find_cells_for_rows_by_regex("apple", 1))) == [(2, 1)]
    assert coords(filled.find_cells_for_rows_by_regex("", 0)) == [(5, 0)]


def test_list_searches_follow_map_order(sheet):
    for r in range(1, 60):
        sheet.cell(r, 1, "same")
    order = coords(sheet.find_cells_by_str("same"))
    assert sorted(order) == coords(sheet.cells)
    # The first match is the head of the map-order list.
    assert coords([sheet.find_cell_by_str("same")]) == order[:1]


@pytest.mark.parametrize("search", [
    lambda s: s.find_cells_by_regex("^keep"),
    lambda s: s.find_cells_by_str("keep"),
], ids=["regex", "str"])
def test_found_cells_hold_their_class_and_cells(search):
    book = Book()
    s = book.add_sheet("S")
    for r in range(1, 601):
        s.cell(r, 1 + r % 7, "keep" if r % 3 == 1 else "other %d" % r)
    for _ in range(3):  # the later searches read the sheet's text column
        search(s)
    base = sys.getrefcount(Cell)
    found = search(s)
    assert len(found) == 200 and all(type(c) is Cell for c in found)
    assert sys.getrefcount(Cell) == base + 200
    expected = coords(found)
    del book, s  # the objects alone keep their cells
    assert coords(found) == expected
    assert {c.value for c in found} == {"keep"}
    del found
    assert sys.getrefcount(Cell) == base


def boundary_sheet(marks, rows=10, cols=9):
    # Enough cells that the map order is unlike reading order.
    s = Book().add_sheet("B")
    for r in range(1, rows + 1):
        for c in range(1, cols + 1):
            s.cell(r, c, marks.get((r, c), "-"))
    return s


def whole_rows(first, last, cols=9):
    return [(r, c) for r in range(first, last + 1) for c in range(1, cols + 1)]


@pytest.mark.parametrize("marks, before, after, multi, between", [
    # Two blocks; only the first selects rows.
    ({(2, 4): "Start a", (4, 1): "end a", (6, 9): "start b", (9, 2): "END b"},
     "^start", "^end", [(2, 4), (4, 1), (6, 9), (9, 2)], whole_rows(2, 4)),
    # No opening: nothing, even with closings about.
    ({(3, 3): "end"}, "^start", "^end", [], []),
    # An opening without a closing runs to the end of the sheet.
    ({(7, 5): "start"}, "^start", "^end", [(7, 5)], whole_rows(7, 10)),
    # A closing before any opening, and an opening inside an open block,
    # are no boundaries.
    ({(1, 1): "end", (2, 2): "start", (3, 3): "start", (5, 5): "end"},
     "^start", "^end", [(2, 2), (5, 5)], whole_rows(2, 5)),
    # Equal patterns open and close in turn.
    ({(2, 1): "mark", (4, 1): "mark", (8, 1): "mark"}, "mark", "mark",
     [(2, 1), (4, 1), (8, 1)], whole_rows(2, 4)),
    # Opening and closing in one row select that whole row only.
    ({(3, 5): "OPEN", (3, 7): "close"}, "open", "CLOSE", [(3, 5), (3, 7)],
     whole_rows(3, 3)),
])
def test_boundary_searches_over_a_sheet(marks, before, after, multi, between):
    s = boundary_sheet(marks)
    assert coords(s.find_cells_multi_regex(before, after)) == multi
    assert coords(s.find_cells_between_regex(before_regex=before,
                                             after_regex=after)) == between


def test_boundary_searches_walk_sorted_order(filled):
    assert [c.value for c in filled.find_cells_multi_regex("^begin$", "^end$")] == [
        "BEGIN", "END"]
    between = filled.find_cells_between_regex("^begin$", "^end$")
    assert coords(between) == [(3, 1), (3, 2), (3, 3), (4, 1), (4, 2), (4, 3)]


PAREN = "missing closing parenthesis at position 5"
BRACKET = "missing terminating ] for character class at position "


# The engine's message, its position counted in the pattern with its "(?i)"
# prefix; the letter errors only need a message. Patterns and references are
# checked before any cell is read, so an empty sheet fails alike.
@pytest.mark.parametrize("method, args, message", [
    ("find_cell_by_regex", ("(",), PAREN),
    ("find_cells_by_regex", ("a[",), BRACKET + "6"),
    ("find_cells_multi_regex", ("(", "["), PAREN),
    ("find_cells_multi_regex", ("ok", "["), BRACKET + "5"),
    ("find_cells_between_regex", ("(", "["), PAREN),
    ("find_cells_between_regex", ("ok", "["), BRACKET + "5"),
    ("find_cells_for_cols_by_regex", ("(", 1), PAREN),
    ("find_cells_for_rows_by_regex", ("(", 1), PAREN),
    ("find_cell_by_letter", ("",), None),
    ("find_cell_by_letter", ("AB",), None),
    ("find_cell_by_letter", ("12",), None),
    ("find_cell_by_letter", (" B3",), None),
    ("find_cell_by_letter", ("ABCD3",), None),
    ("find_cell_by_letter", ("A4294967296",), None),
])
@pytest.mark.parametrize("fixture", ["filled", "sheet"])
def test_native_errors_become_runtime_error(request, fixture, method, args,
                                            message):
    target = request.getfixturevalue(fixture)
    with pytest.raises(RuntimeError) as e:
        getattr(target, method)(*args)
    assert type(e.value) is RuntimeError and e.value.__cause__ is None
    if message is None:
        assert str(e.value)
    else:
        assert str(e.value) == message


@pytest.mark.parametrize("method, args, message", [
    ("find_cell_by_str", (None,), "argument 'value': 'NoneType' object cannot be cast as 'str'"),
    ("find_cells_by_regex", (b"x",), "argument 'regex': 'bytes'"),
    ("find_cells_for_cols_by_regex", ("x", -1), None),
    ("find_cells_for_rows_by_regex", ("x", 65536), OVERFLOW),
    ("find_cells_between_regex", ("x",),
     "Sheet.find_cells_between_regex() missing 1 required positional argument: "
     "'after_regex'"),
    ("find_cells_range_rows", (1, 2, 3),
     "Sheet.find_cells_range_rows() takes 2 positional arguments but 3 were given"),
])
def test_argument_errors(filled, method, args, message):
    with pytest.raises((TypeError, OverflowError)) as e:
        getattr(filled, method)(*args)
    if message is not None:
        assert str(e.value).startswith(message)


def test_keywords(filled):
    assert filled.find_cell_by_letter(letter="A2").value == "apple"
    assert filled.find_cells_for_cols_by_regex(regex="^name", row_stop=1)[0].value == "Name"


def test_backtracking_limit_fails_one_cell_only(sheet):
    sheet.cell(1, 1, "aaa")
    sheet.cell(2, 1, "a" * 40 + "!")
    sheet.cell(3, 1, "aaaaaa")
    start = time.monotonic()
    found = sheet.find_cells_by_regex("^(a+)+$")
    assert sorted(coords(found)) == [(1, 1), (3, 1)]
    assert time.monotonic() - start < 5


class IndexHook:
    """An index whose __index__ first runs some Python code."""

    def __init__(self, value, hook):
        self.value, self.hook = value, hook

    def __index__(self):
        self.hook()
        return self.value


def rows_values(cells):
    return [(c.row, c.value) for c in cells]


@pytest.mark.parametrize("call, expected", [
    (lambda s, i: rows_values(s.get_cells_by_range(1, i)), [(8, "new")]),
    (lambda s, i: rows_values(s.find_cells_range_rows(1, i)), [(8, "new")]),
    (lambda s, i: rows_values(s.find_cells_for_cols_by_regex("^new$", i)),
     [(8, "new")]),
    (lambda s, i: s.find_value_by_coords(i, 1), "new"),
])
def test_hook_may_change_the_sheet_during_conversion(sheet, call, expected):
    # Arguments are converted before the sheet is locked: a hook that writes
    # to the same sheet does not deadlock, and the search sees what it wrote.
    sheet.cell(1, 1, "old")

    def hook():
        sheet.cell(9, 1, "new")
        sheet.delete_rows(1, 1)

    assert call(sheet, IndexHook(8, hook)) == expected


# SECTION: pool sizes

POOL_SCRIPT = textwrap.dedent("""
    import json
    from quorvel import Book
    s = Book().add_sheet("S")
    for i in range(20000):
        s.cell(i // 50 + 1, i % 50 + 1, ["alpha %d" % i, str(i), "%d.5" % i, "beta"][i % 4])
    s.cell(7, 99, "unique-needle")
    key = lambda cells: sorted((c.row, c.column, c.value) for c in cells)
    out = {
        "regex": key(s.find_cells_by_regex("^alpha 1")),
        "str": key(s.find_cells_by_str("beta")),
        "one": key([s.find_cell_by_regex("NEEDLE")]),
        "one_str": key([s.find_cell_by_str("unique-needle")]),
        "cols": key(s.find_cells_range_cols(3, 5)),
        "rows": key(s.find_cells_range_rows(10, 12)),
        "for_cols": key(s.find_cells_for_cols_by_regex("5$", 100)),
        "for_rows": key(s.find_cells_for_rows_by_regex("^beta", 4)),
        "cells": [(c.row, c.column) for c in s.cells],
        "range": [(c.row, c.column) for c in s.get_cells_by_range(50, 300, 2, 40)],
        "multi": [(c.row, c.column) for c in s.find_cells_multi_regex("^alpha 4$", "^beta$")],
        "between": [(c.row, c.column) for c in s.find_cells_between_regex("^5$", "^alpha 200$")],
    }
    print(json.dumps(out))
""")


def test_results_do_not_depend_on_pool_size():
    outputs = []
    for n in ("1", "2", "8"):
        env = dict(os.environ, QUORVEL_NUM_THREADS=n)
        done = subprocess.run([sys.executable, "-c", POOL_SCRIPT], env=env,
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        outputs.append(done.stdout)
    assert outputs[0] == outputs[1] == outputs[2]
    assert '"one": [[7, 99, "unique-needle"]]' in outputs[0]


# SECTION: threads

def test_searches_while_another_thread_writes(sheet):
    n_fixed, n_moving = 3000, 200
    for i in range(n_fixed):
        sheet.cell(i // 30 + 1, i % 30 + 1, f"fixed {i}")
    moving = [sheet.cell(1000 + i, 1, "x1") for i in range(n_moving)]
    stop = threading.Event()
    errors = []

    def writer():
        k = 0
        while not stop.is_set():
            for c in moving:
                c.value = "x2" if k % 2 else "x1"
            k += 1

    def searcher():
        try:
            for _ in range(200):
                assert len(sheet.find_cells_by_regex("^fixed ")) == n_fixed
                assert len(sheet.find_cells_by_regex("^x[12]$")) == n_moving
                assert len(sheet.find_cells_range_rows(1000, 2000)) == n_moving
                assert sheet.find_cell_by_str("fixed 17").value == "fixed 17"
                assert len(sheet.get_cells_by_range(1000, 2000, 1, 1)) == n_moving
        except BaseException as e:  # reported below
            errors.append(e)

    w = threading.Thread(target=writer)
    searchers = [threading.Thread(target=searcher) for _ in range(4)]
    w.start()
    for t in searchers:
        t.start()
    for t in searchers:
        t.join(timeout=60)
    stop.set()
    w.join(timeout=60)
    assert not w.is_alive() and not any(t.is_alive() for t in searchers)
    assert errors == []
    assert {c.value for c in moving} <= {"x1", "x2"}


SHARED_MEMBERS = [
    "get_value_cell", "get_cells_by_range", "find_value_by_coords",
    "find_cell_by_str", "find_cells_by_str", "find_cell_by_regex",
    "find_cells_by_regex", "find_cell_by_letter",
    "find_cells_for_rows_by_regex", "find_cells_for_cols_by_regex",
    "find_cells_multi_regex", "find_cells_between_regex",
    "find_cells_range_rows", "find_cells_range_cols",
]


@pytest.mark.parametrize("method", SHARED_MEMBERS)
def test_shared_members_name_their_class(sheet, method):
    # Sheet and ReadableSheet share these bodies; each names its own class.
    from quorvel.readable import Finder
    readable = Finder([{"name": "S", "sheet_state": "visible",
                        "merge_cells": [], "cells": []}]).sheets[0]
    for obj, prefix in ((sheet, "Sheet."), (readable, "ReadableSheet.")):
        with pytest.raises(TypeError) as e:
            getattr(obj, method)(1, 2, 3, 4, 5)
        assert str(e.value).startswith(prefix + method + "() takes ")


# SECTION: a change between two searches shows in the second

def _write_sheet_cell(sheet, copy, text):
    sheet.cell(40, 2, text)


def _write_cell_object(sheet, copy, text):
    sheet.find_cell_by_letter("B40").value = text


def _write_through_copy(sheet, copy, text):
    copy.cell(40, 2, text)


def _write_copy_cell_object(sheet, copy, text):
    copy.find_cell_by_letter("B40").value = text


@pytest.mark.parametrize("write", [
    _write_sheet_cell, _write_cell_object, _write_through_copy,
    _write_copy_cell_object,
])
def test_search_sees_each_write_since_the_last(sheet, write):
    for r in range(1, 3001):
        sheet.cell(r, 1, f"v{r}")
        sheet.cell(r, 2, str(r))
    copy = Book().copy_sheet(sheet)
    for searched in (sheet, copy):
        assert searched.find_cells_by_regex("moved") == []
        assert searched.find_cells_by_str("moved") == []
    write(sheet, copy, "moved")
    for searched in (sheet, copy):
        assert coords(searched.find_cells_by_regex("MOVED")) == [(40, 2)]
        assert coords([searched.find_cell_by_regex("mov")]) == [(40, 2)]
        assert coords(searched.find_cells_by_str(" moved ")) == [(40, 2)]
        assert coords([searched.find_cell_by_str("moved")]) == [(40, 2)]
    write(sheet, copy, "2.5")
    for searched in (sheet, copy):
        assert searched.find_cells_by_regex("moved") == []
        assert searched.find_cell_by_str("moved") is None
        assert coords(searched.find_cells_by_str("2.5")) == [(40, 2)]
        assert coords([searched.find_cell_by_regex(r"^2\.5$")]) == [(40, 2)]


def test_typed_setters_show_in_the_next_search(sheet):
    for r in range(1, 200):
        sheet.cell(r, 1, f"v{r}")
    cell = sheet.find_cell_by_letter("A7")
    assert coords(sheet.find_cells_by_regex("^v7$")) == [(7, 1)]
    cell.set_value_number(0.5)
    assert sheet.find_cells_by_regex("^v7$") == []
    assert coords(sheet.find_cells_by_str("0.5")) == [(7, 1)]
    cell.set_value_bool(True)
    assert coords(sheet.find_cells_by_regex("^true$")) == [(7, 1)]
    assert coords([sheet.find_cell_by_str("true")]) == [(7, 1)]
