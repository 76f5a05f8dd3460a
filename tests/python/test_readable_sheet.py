"""ReadableSheet: the read-only view of one of a finder's sheets."""
import threading
import time

import pytest

from quorvel.readable import Finder, ReadableCell, ReadableSheet
from support import Refused, parameter_names


def cell(row, column, value, data_type="s", **over):
    out = {"row": row, "column": column, "value": value, "formula": None,
           "data_type": data_type, "style_id": None}
    out.update(over)
    return out


def one_sheet(cells, name="Totals", merge_cells=()):
    return Finder([{"name": name, "sheet_state": "hidden",
                    "merge_cells": list(merge_cells), "cells": cells}]).sheets[0]


@pytest.fixture
def sheet():
    return one_sheet([
        cell(1, 1, "Header"), cell(1, 2, "Total"), cell(1, 3, "x"),
        cell(2, 1, "apple pie"), cell(2, 2, "12", "n"), cell(2, 3, "BEGIN"),
        cell(3, 1, "  banana "), cell(3, 2, "7.5", "n"), cell(3, 3, "END"),
        cell(4, 1, None), cell(5, 2, "Apple"), cell(0, 0, "origin"),
        cell(20000, 17000, "far"),
    ], merge_cells=[[1, 1, 1, 3]])


def coords(cells):
    return [(c.row, c.column) for c in cells]


def test_class_shape():
    assert ReadableSheet.__module__ == "quorvel.readable"
    assert ReadableSheet.__doc__ is None
    with pytest.raises(TypeError):
        ReadableSheet()
    with pytest.raises(TypeError):
        class Sub(ReadableSheet):
            pass


def test_getters(sheet):
    assert (sheet.name, sheet.sheet_state) == ("Totals", "hidden")
    assert (sheet.max_row, sheet.max_column) == (20000, 17000)
    assert sheet.merge_cells == [(1, 1, 1, 3)]
    assert coords(sheet.cells) == sorted(coords(sheet.cells))
    assert len(sheet.cells) == 13
    assert all(type(c) is ReadableCell for c in sheet.cells)
    assert repr(sheet) == "ReadableSheet (Totals) cells: 13"


@pytest.mark.parametrize("attr", ["name", "sheet_state", "cells", "max_row"])
def test_attributes_are_read_only(sheet, attr):
    with pytest.raises(AttributeError):
        setattr(sheet, attr, "x")


def test_max_row_and_column_compare_unsigned():
    s = one_sheet([cell(4294967295, 1, "a"), cell(1, 65535, "b")])
    assert (s.max_row, s.max_column) == (4294967295, 65535)


def test_empty_sheet():
    s = one_sheet([])
    assert (s.max_row, s.max_column, s.cells) == (0, 0, [])
    assert s.find_cell_by_coords(1, 1) is None
    assert s.find_value_by_coords(1, 1) is None
    assert s.get_value_cell(1, 1) == ""
    assert s.get_cells_by_range() == []
    for single in ["find_cell_by_regex", "find_cell_by_str"]:
        assert getattr(s, single)("") is None
    assert s.find_cell_by_letter("A1") is None
    assert s.find_cells_by_regex("") == []
    assert s.find_cells_by_str("") == []
    assert s.find_cells_for_rows_by_regex("", 5) == []
    assert s.find_cells_for_cols_by_regex("", 5) == []
    assert s.find_cells_multi_regex("", "") == []
    assert s.find_cells_between_regex("", "") == []
    assert s.find_cells_range_rows(0, 9) == []
    assert s.find_cells_range_cols(0, 9) == []
    assert s.find_values_by_col_rows(1, [1]) == []
    assert s.find_values_by_row_cols(1, [1]) == []
    with pytest.raises(RuntimeError):
        s.find_cells_by_regex("(")


def test_lookups(sheet):
    assert sheet.get_value_cell(2, 2) == "12"
    assert sheet.get_value_cell(9, 9) == ""
    assert sheet.get_value_cell(4, 1) == ""
    assert sheet.find_value_by_coords(4, 1) == ""
    assert sheet.find_value_by_coords(9, 9) is None
    assert sheet.find_value_by_coords(row=3, col=2) == "7.5"
    a = sheet.find_cell_by_coords(2, 3)
    b = sheet.find_cell_by_coords(col=3, row=2)
    assert (a.row, a.column, a.value) == (2, 3, "BEGIN")
    assert a is not b and b.value == "BEGIN"
    assert sheet.find_cell_by_coords(3, 4) is None
    assert sheet.find_cell_by_coords(0, 0).value == "origin"
    assert coords([sheet.find_cell_by_letter("$c$2")]) == [(2, 3)]


def test_get_cells_by_range(sheet):
    inside = [(1, 1), (1, 2), (1, 3), (2, 1), (2, 2), (2, 3), (3, 1), (3, 2),
              (3, 3), (4, 1), (5, 2)]
    assert coords(sheet.get_cells_by_range()) == inside
    assert coords(sheet.get_cells_by_range(None, None, None, None)) == inside
    assert coords(sheet.get_cells_by_range(3)) == [(3, 1), (3, 2), (3, 3),
                                                   (4, 1), (5, 2)]
    assert coords(sheet.get_cells_by_range(end_col=2, start_row=2,
                                           end_row=3)) == [
        (2, 1), (2, 2), (3, 1), (3, 2)]
    assert coords(sheet.get_cells_by_range(0, 0, 0, 0)) == [(0, 0)]
    assert coords(sheet.get_cells_by_range(1, 30000, 1, 20000))[-1] == (
        20000, 17000)
    assert sheet.get_cells_by_range(3, 2) == []


def test_text_and_pattern_searches(sheet):
    assert sheet.find_cell_by_str(" banana").value == "  banana "
    assert sheet.find_cell_by_str("BANANA") is None
    assert sorted(c.value for c in sheet.find_cells_by_regex("APPLE")) == [
        "Apple", "apple pie"]
    assert sheet.find_cell_by_regex("^apple$").value == "Apple"
    assert sheet.find_cells_by_str("nothing") == []
    assert sorted(coords(sheet.find_cells_for_rows_by_regex("", 1))) == [
        (0, 0), (1, 1), (2, 1), (3, 1), (4, 1)]
    assert sorted(coords(sheet.find_cells_for_cols_by_regex("", 0))) == [
        (0, 0)]
    assert [c.value for c in sheet.find_cells_multi_regex("begin", "end")] == [
        "BEGIN", "END"]
    assert coords(sheet.find_cells_between_regex("begin", "end")) == [
        (2, 1), (2, 2), (2, 3), (3, 1), (3, 2), (3, 3)]
    assert sorted(coords(sheet.find_cells_range_rows(2, 3))) == [
        (2, 1), (2, 2), (2, 3), (3, 1), (3, 2), (3, 3)]
    assert sorted(coords(sheet.find_cells_range_cols(3, 3))) == [
        (1, 3), (2, 3), (3, 3)]
    assert sheet.find_cells_range_cols(3, 2) == []


def test_values_by_col_rows_and_row_cols():
    s = one_sheet([cell(1, 2, "a"), cell(3, 2, "b"), cell(5, 2, "c"),
                   cell(3, 1, "d"), cell(3, 4, "e")])
    assert sorted(s.find_values_by_col_rows(2, [3, 1, 3])) == ["a", "b"]
    assert s.find_values_by_col_rows(2, []) == []
    assert sorted(s.find_values_by_col_rows(2, (5,))) == ["c"]
    assert sorted(s.find_values_by_col_rows(2, range(4))) == ["a", "b"]
    assert sorted(s.find_values_by_row_cols(3, b"\x01\x04")) == ["d", "e"]
    assert sorted(s.find_values_by_row_cols(cols=[2, 2], row=3)) == ["b"]


@pytest.mark.parametrize("call, error, message", [
    (lambda s: s.find_values_by_col_rows(2, "13"), TypeError,
     "argument 'rows': a str cannot be taken as a list of rows"),
    (lambda s: s.find_values_by_row_cols(2, {1}), TypeError,
     "argument 'cols': 'set' object cannot be cast as 'Sequence'"),
    (lambda s: s.find_values_by_row_cols(2, {1: 1}), TypeError,
     "argument 'cols': 'dict' object cannot be cast as 'Sequence'"),
    (lambda s: s.find_values_by_row_cols(2, [70000]), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda s: s.find_values_by_col_rows(2, [-1]), OverflowError, None),
    (lambda s: s.find_values_by_col_rows(2, [1.0]), TypeError,
     "argument 'rows': "),
    (lambda s: s.find_values_by_col_rows(70000, [1]), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda s: s.get_cells_by_range(start_col=65536), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda s: s.get_cells_by_range(end_row=-1), OverflowError, None),
    (lambda s: s.find_cell_by_str(None), TypeError,
     "argument 'value': 'NoneType' object cannot be cast as 'str'"),
    (lambda s: s.find_cells_range_rows(1.0, 2), TypeError,
     "argument 'start_row': "),
    (lambda s: s.find_cell_by_str(), TypeError,
     "ReadableSheet.find_cell_by_str() missing 1 required positional "
     "argument: 'value'"),
    (lambda s: s.get_value_cell(1, 2, 3), TypeError,
     "ReadableSheet.get_value_cell() takes 2 positional arguments but 3 were "
     "given"),
    (lambda s: s.find_cells_multi_regex("(", ")"), RuntimeError, None),
    (lambda s: s.find_cells_between_regex("a", "("), RuntimeError, None),
    (lambda s: s.find_cell_by_regex("["), RuntimeError, None),
    (lambda s: s.find_cells_for_rows_by_regex("(", 1), RuntimeError, None),
    (lambda s: s.find_cells_for_cols_by_regex("(", 1), RuntimeError, None),
    (lambda s: s.find_cell_by_letter("AB"), RuntimeError, None),
    (lambda s: s.find_cell_by_letter("12"), RuntimeError, None),
    (lambda s: s.find_cell_by_letter(" A1"), RuntimeError, None),
])
def test_errors(sheet, call, error, message):
    with pytest.raises(error) as info:
        call(sheet)
    if message:
        assert str(info.value).startswith(message)
    # The sheet answers normally after any failure.
    assert sheet.find_cell_by_coords(2, 2).value == "12"


METHODS = [
    "get_value_cell", "get_cells_by_range", "find_cell_by_regex",
    "find_cell_by_str", "find_cell_by_coords", "find_cell_by_letter",
    "find_cells_by_regex", "find_cells_by_str",
    "find_cells_for_rows_by_regex", "find_cells_for_cols_by_regex",
    "find_cells_multi_regex", "find_cells_between_regex",
    "find_cells_range_rows", "find_cells_range_cols",
    "find_values_by_col_rows", "find_values_by_row_cols",
    "find_value_by_coords",
]


def test_members():
    members = {n for n in dir(ReadableSheet) if not n.startswith("_")}
    assert members == set(METHODS) | {
        "name", "sheet_state", "max_row", "max_column", "cells", "merge_cells"}


@pytest.mark.parametrize("name", sorted(
    n for n in METHODS
    if len(parameter_names(getattr(ReadableSheet, n))) > 1))
def test_arguments_convert_in_parameter_order(sheet, name):
    params = parameter_names(getattr(ReadableSheet, name))
    seen = []
    with pytest.raises(TypeError) as info:
        getattr(sheet, name)(*[Refused(p, seen) for p in params])
    assert str(info.value).startswith("argument '%s': " % params[0])
    assert seen in ([], [params[0]])


def test_outlives_its_finder():
    finder = Finder([{"name": "A", "sheet_state": "visible",
                      "merge_cells": [], "cells": [cell(1, 1, "kept")]}])
    s = finder.sheets[0]
    del finder
    assert s.find_cell_by_str("kept").value == "kept"
    assert s.cells[0].value == "kept"


# SECTION: the interpreter lock


def progress_during(call, min_seconds=0.2):
    """Runs call() while a second thread ticks; the ticks seen inside the
    middle half of the call."""
    stamps = []
    ticking = threading.Event()
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            stamps.append(time.perf_counter())
            ticking.set()
            time.sleep(0.001)

    t = threading.Thread(target=ticker)
    t.start()
    ticking.wait()
    start = time.perf_counter()
    call()
    end = time.perf_counter()
    stop.set()
    t.join()
    assert end - start >= min_seconds, "the search was too short to tell"
    q = (end - start) / 4
    return sum(1 for s in stamps if start + q <= s <= end - q)


def slow_sheet(n=2000):
    # Each text drives the pattern (a+)+\d to the backtracking limit.
    return one_sheet([cell(i, 1, "a" * 30) for i in range(n)])


def test_searches_let_other_threads_run():
    s = slow_sheet()
    assert progress_during(lambda: s.find_cells_by_regex(r"(a+)+\d")) >= 10
    assert progress_during(
        lambda: s.find_cells_for_rows_by_regex(r"(a+)+\d", 9)) >= 10


def test_search_errors_after_release_restore_the_lock():
    s = slow_sheet(10)
    for _ in range(100):
        with pytest.raises(RuntimeError):
            s.find_cells_by_regex("(")
        with pytest.raises(RuntimeError):
            s.find_cell_by_letter("")
