"""Reading sheet-like and cell-like Python objects into private native data."""
import collections
import datetime
import enum
import math
import sys
import types

import pytest

from quorvel import Book, readable
from quorvel.readable import Finder


def cell(**over):
    out = {"row": 1, "column": 1, "value": "x", "formula": None,
           "data_type": "s", "style_id": None}
    out.update(over)
    return out


def sheet(**over):
    out = {"name": "S", "sheet_state": "visible", "merge_cells": [],
           "cells": []}
    out.update(over)
    return out


def read_one(**over):
    """The cell read from one cell dict, as a ReadableCell."""
    found = readable.find_cells_range_rows(0, 2**32 - 1, [cell(**over)])
    assert len(found) == 1
    return found[0]


@pytest.mark.parametrize("given, row", [
    ("7", 7), ("+7", 7), (" 7", 0), ("7 ", 0), ("7.0", 0), ("1e3", 0),
    ("-7", 0), ("+", 0), ("", 0), ("++7", 0), ("٧", 0),
    ("4294967295", 4294967295), ("4294967296", 0), ("00000000007", 7),
    (7.9, 7), (-0.5, 0), (1e20, 4294967295), (math.nan, 0), (-math.inf, 0),
    (-1, 4294967295), (2**32 + 5, 5), (-(2**63), 0),
    (True, 1), (False, 0), (None, 0), ([5], 0), ((5,), 0),
])
def test_row_coercion(given, row):
    assert read_one(row=given).row == row


@pytest.mark.parametrize("given, column", [
    (65535, 65535), (65536, 0), (65537, 1), (-1, 65535), (70000.0, 65535),
    (-3.0, 0), (math.nan, 0), ("70000", 0), ("65535", 65535), ("+2", 2),
    (True, 1), (None, 0), ([2], 0),
])
def test_column_coercion(given, column):
    assert read_one(column=given).column == column


@pytest.mark.parametrize("key", ["row", "column", "value", "formula",
                                 "data_type", "style_id"])
def test_int_beyond_signed_64_bits_fails(key):
    with pytest.raises(OverflowError):
        read_one(**{key: 2**64})


class Level(enum.IntEnum):
    HIGH = 3


class Money(float):
    pass


@pytest.mark.parametrize("value, data_type, text, kind", [
    (1.0, "n", "1", "integer"),
    (1.0, "s", "1", None),
    ("1", "s", "1", None),
    ("3.0", "n", "3", "numeric"),
    (2.5, "n", "2.5", "numeric"),
    (1e-7, "n", "0.0000001", "numeric"),
    (True, "b", "true", "bool"),
    (True, "s", "true", None),
    (None, "n", "", "empty"),
    (None, "s", "", "empty"),
    ("", "s", "", None),        # an empty String, not Empty
    ("", "n", "", "empty"),
    (Level.HIGH, "n", "3", "integer"),
    (Money(2.5), "n", "2.5", "numeric"),
    ([1, "a", None, [2.5]], "s", "[1, a, , [2.5]]", None),
    ((1, 2), "s", "(1, 2)", None),
    ({"a": 1}, "s", "{'a': 1}", None),
    (b"ab", "s", "b'ab'", None),
    (datetime.datetime(2024, 1, 2, 3, 4, 5), "s", "2024-01-02 03:04:05", None),
    (datetime.datetime(2024, 1, 2, 3, 4, 5), "d", "2024-01-02 03:04:05",
     "datetime"),
])
def test_value_reading(value, data_type, text, kind):
    c = read_one(value=value, data_type=data_type)
    assert c.value == text
    assert c.data_type == data_type
    tests = {"empty": c.is_value_empty, "numeric": c.is_value_numeric,
             "integer": c.is_value_integer, "bool": c.is_value_bool,
             "datetime": c.is_value_datetime}
    assert {name for name, on in tests.items() if on} == (
        {kind} if kind else set())


def test_texts_of_formula_style_and_data_type():
    c = read_one(formula=12, style_id=2.0, data_type=None)
    assert (c.formula, c.style, c.data_type) == ("12", "2", "")
    c = read_one(formula=None, style_id="st", data_type="f")
    assert (c.formula, c.style, c.data_type, c.is_formula) == (
        None, "st", "f", False)
    c = read_one(formula="=A1", data_type="f")
    assert c.is_formula


@pytest.mark.parametrize("merge_cells, ranges", [
    ([[1, 2, 3, 4]], [(1, 2, 3, 4)]),
    ([[1, 2]], [(1, 2, 0, 0)]),
    ([[1, 2, 3, 4, 5]], [(1, 2, 3, 4)]),
    ([5], [(5, 0, 0, 0)]),
    (["5"], [(5, 0, 0, 0)]),
    ([None], [(0, 0, 0, 0)]),
    ([(1, 2, 3, 4)], [(0, 0, 0, 0)]),
    ([[[1], 2, 3, 4]], [(0, 2, 3, 4)]),
    (((1, 2, 3, 4),), []),
    ("A1:B2", []),
    (None, []),
    (7, []),
    ([[1, 2, 70000, 4]], [(1, 2, 4464, 4)]),
    ([[1, 2, 70000.0, 4]], [(1, 2, 4464, 4)]),
    ([[1, 2, "70000", 4]], [(1, 2, 4464, 4)]),
    ([[1, 2, -1, 4]], [(1, 2, 65535, 4)]),
    ([[4, 3, 2, 1], [4, 3, 2, 1]], [(4, 3, 2, 1), (4, 3, 2, 1)]),
])
def test_merge_ranges(merge_cells, ranges):
    finder = Finder([sheet(merge_cells=merge_cells)])
    assert finder.sheets[0].merge_cells == ranges


def test_sheet_texts_and_any_state():
    finder = Finder([sheet(name=5, sheet_state="whatever"),
                     sheet(name=None, sheet_state=True)])
    assert [(s.name, s.sheet_state) for s in finder.sheets] == [
        ("5", "whatever"), ("", "true")]


def test_same_key_twice_keeps_the_later_cell():
    finder = Finder([sheet(cells=[cell(row=2, column=3, value="first"),
                                  cell(row=2, column=3, value="second")])])
    s = finder.sheets[0]
    assert repr(s) == "ReadableSheet (S) cells: 1"
    assert s.get_value_cell(2, 3) == "second"


@pytest.mark.parametrize("cells, message", [
    ((), "'tuple' object cannot be cast as 'list'"),
    (None, "'NoneType' object cannot be cast as 'list'"),
    ({}, "'dict' object cannot be cast as 'list'"),
])
def test_cells_must_be_a_list(cells, message):
    with pytest.raises(TypeError) as info:
        Finder([sheet(cells=cells)])
    assert str(info.value) == message


def test_empty_cells_list_gives_a_sheet_without_cells():
    s = Finder([sheet()]).sheets[0]
    assert s.cells == [] and s.max_row == 0


@pytest.mark.parametrize("missing", ["row", "column", "value", "formula",
                                     "data_type", "style_id"])
def test_every_cell_key_is_required(missing):
    item = cell()
    del item[missing]
    with pytest.raises(KeyError) as info:
        readable.find_cells_by_str("x", [item])
    assert info.value.args == (missing,)
    with pytest.raises(KeyError) as info:
        Finder([sheet(cells=[cell(), item])])
    assert info.value.args == (missing,)


@pytest.mark.parametrize("missing", ["name", "sheet_state", "merge_cells",
                                     "cells"])
def test_every_sheet_key_is_required(missing):
    item = sheet()
    del item[missing]
    with pytest.raises(KeyError) as info:
        Finder([item])
    assert info.value.args == (missing,)


def test_keys_are_read_in_order_and_stop_at_the_first_failure():
    seen = []

    class Recorder(dict):
        def __getitem__(self, key):
            seen.append(key)
            if key == "data_type":
                raise LookupError("stop")
            return super().__getitem__(key)

    with pytest.raises(LookupError, match="stop"):
        readable.find_cells_by_str("x", [Recorder(cell())])
    assert seen == ["row", "column", "value", "formula", "data_type"]


def test_dict_subclasses_read_by_item():
    class Missing(dict):
        def __missing__(self, key):
            return {"row": 4, "column": 2}.get(key)

    c = readable.find_cell_by_coords(4, 2, [Missing(value="m", data_type="s")])
    assert (c.value, c.formula, c.style) == ("m", None, None)

    d = collections.defaultdict(lambda: None, cell(row=9))
    del d["style_id"]
    assert readable.find_cell_by_coords(9, 1, [d]).value == "x"

    class WithAttributes(dict):
        row, column, value = 99, 99, "attribute"

    item = WithAttributes(cell(row=5, value="item"))
    assert readable.find_cell_by_coords(5, 1, [item]).value == "item"


def test_other_objects_read_by_attribute():
    class WithProperty:
        row = 3
        column = 4
        formula = None
        data_type = "n"

        @property
        def value(self):
            return 12

        def __getattr__(self, name):
            if name == "style_id":
                return "from-getattr"
            raise AttributeError(name)

    c = readable.find_cell_by_coords(3, 4, [WithProperty()])
    assert (c.value, c.style, c.is_value_integer) == ("12", "from-getattr",
                                                      True)
    ns = types.SimpleNamespace(**cell(row=8))
    assert readable.find_cell_by_coords(8, 1, [ns]).value == "x"


def test_a_mapping_that_is_not_a_dict_is_read_by_attribute():
    class Mapping(collections.abc.Mapping):
        def __init__(self, d):
            self.d = d

        def __getitem__(self, k):
            return self.d[k]

        def __iter__(self):
            return iter(self.d)

        def __len__(self):
            return len(self.d)

    with pytest.raises(AttributeError, match="row"):
        readable.find_cells_by_str("x", [Mapping(cell())])
    with pytest.raises(AttributeError, match="name"):
        Finder([Mapping(sheet())])


def test_value_errors_pass_unchanged():
    class BadStr:
        def __str__(self):
            raise ZeroDivisionError("no text")

    with pytest.raises(ZeroDivisionError, match="no text"):
        read_one(value=BadStr())
    with pytest.raises(UnicodeEncodeError):
        read_one(value="\ud800")
    with pytest.raises(UnicodeEncodeError):
        Finder([sheet(name="\udcff")])


def test_a_list_holding_itself_fails_cleanly():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        read_one(value=loop)
    with pytest.raises(RecursionError):
        Finder([sheet(merge_cells=loop)])


def test_list_subclass_is_read_from_its_own_storage():
    class Hiding(list):
        def __getitem__(self, i):
            raise AssertionError("not called")

        def __iter__(self):
            raise AssertionError("not called")

        def __len__(self):
            return 0

    cells = Hiding([cell(row=1), cell(row=2)])
    finder = Finder(Hiding([sheet(cells=cells, merge_cells=Hiding([[1, 2]]))]))
    s = finder.sheets[0]
    assert [c.row for c in s.cells] == [1, 2]
    assert s.merge_cells == [(1, 2, 0, 0)]
    assert len(readable.find_cells_by_str("x", cells)) == 2


class Shrinker:
    """A cell whose `value` property changes the list being read."""

    def __init__(self, row, cells, change):
        self.row, self.column = row, 1
        self.formula = self.style_id = None
        self.data_type = "s"
        self._cells, self._change = cells, change

    @property
    def value(self):
        self._change(self._cells)
        return "v"


def test_a_list_shrinking_while_read_stops_at_its_new_end():
    cells = []
    cells.extend([cell(row=1), Shrinker(2, cells, lambda c: c.clear()),
                  cell(row=3), cell(row=4)])
    found = readable.find_cells_by_regex("", cells)
    assert [c.row for c in found] == [1, 2]
    s = Finder([sheet(cells=cells)]).sheets[0]  # cells is now empty
    assert s.cells == []

    cells = []
    cells.extend([Shrinker(1, cells, lambda c: c.pop()), cell(row=2),
                  cell(row=3)])
    s = Finder([sheet(cells=cells)]).sheets[0]
    assert [c.row for c in s.cells] == [1, 2]


def test_a_list_growing_while_read_is_read_to_its_first_length():
    cells = []
    cells.extend([Shrinker(1, cells, lambda c: c.append(cell(row=99))),
                  cell(row=2)])
    found = readable.find_cells_by_regex("", cells)
    assert [c.row for c in found] == [1, 2]
    assert len(cells) == 3

    sheets = []
    grower = sheet(cells=[Shrinker(1, sheets, lambda s: s.append(sheet()))])
    sheets.append(grower)
    assert len(Finder(sheets).sheets) == 1


def test_a_sheets_list_shrinking_while_read_stops_at_its_new_end():
    for make in (Finder, readable.create_finder):
        sheets = []
        pops = sheet(name="A", cells=[Shrinker(1, sheets, lambda s: s.pop())])
        sheets.extend([pops, sheet(name="B"), sheet(name="C")])
        assert [s.name for s in make(sheets).sheets] == ["A", "B"]


class Meddler:
    """An object read by str() that changes the list it sits in."""

    def __init__(self, target, change):
        self.target, self.change = target, change

    def __str__(self):
        self.change(self.target)
        return "m"


@pytest.mark.parametrize("change, text, ranges", [
    (lambda t: t.clear(), "[1, m]", [(1, 2, 3, 4), (0, 0, 0, 0)]),
    (lambda t: t.append([9, 9, 9, 9]), "[1, m, 3]",
     [(1, 2, 3, 4), (0, 0, 0, 0), (3, 0, 0, 0)]),
    (lambda t: t.__setitem__(2, 7), "[1, m, 7]",
     [(1, 2, 3, 4), (0, 0, 0, 0), (7, 0, 0, 0)]),
])
def test_nested_lists_changing_while_read(change, text, ranges):
    value = []
    value.extend([1, Meddler(value, change), 3])
    assert read_one(value=value).value == text
    merge = []
    merge.extend([[1, 2, 3, 4], Meddler(merge, change), 3])
    assert Finder([sheet(merge_cells=merge)]).sheets[0].merge_cells == ranges


def test_the_copy_is_private():
    source = sheet(cells=[cell(row=1, value="old")])
    finder = Finder([source])
    source["cells"][0]["value"] = "new"
    source["name"] = "Changed"
    s = finder.sheets[0]
    assert (s.name, s.get_value_cell(1, 1)) == ("S", "old")


def test_book_sheets_read_by_attribute():
    book = Book()
    empty = book.add_sheet("Plain")
    s = Finder([empty]).sheets[0]
    assert (s.name, s.sheet_state, s.cells) == ("Plain", "visible", [])
    empty.add_merge_cells(1, 2, 3, 4)
    assert Finder([empty]).sheets[0].merge_cells == [(0, 0, 0, 0)]
    empty.cell(1, 1, "v")
    with pytest.raises(AttributeError, match="style_id"):
        Finder([empty])


def test_to_dict_form_needs_formula_and_style_id():
    good = {"name": "S", "sheet_state": "visible", "merge_cells": [],
            "cells": [{"row": 1, "column": 1, "value": "1", "formula": "=1",
                       "data_type": "n", "style_id": "0"}]}
    assert Finder([good]).sheets[0].get_value_cell(1, 1) == "1"
    del good["cells"][0]["formula"]
    with pytest.raises(KeyError, match="formula"):
        Finder([good])


# SECTION: references on the error paths


def _counts(objects):
    return [sys.getrefcount(o) for o in objects]


@pytest.mark.parametrize("break_it", [
    lambda items: items[-1].pop("style_id"),
    lambda items: items[-1].__setitem__("row", 2**70),
    lambda items: items[-1].__setitem__("value", "\ud800"),
])
def test_failed_cell_reads_release_everything(break_it):
    values = ["keep-%d" % i for i in range(3)]
    items = [cell(row=i, value=values[i]) for i in range(3)]
    break_it(items)
    lst = list(items)
    watched = [lst] + items + values
    before = _counts(watched)
    for _ in range(50):
        with pytest.raises(Exception):
            readable.find_cells_by_str("x", lst)
        with pytest.raises(Exception):
            Finder([sheet(cells=lst)])
    assert _counts(watched) == before


def test_failed_sheet_reads_release_everything():
    good = sheet(cells=[cell()])
    bad = sheet()
    del bad["cells"]
    sheets = [good, bad]
    watched = [sheets, good, bad, good["cells"], good["cells"][0]]
    before = _counts(watched)
    for _ in range(50):
        with pytest.raises(KeyError):
            Finder(sheets)
        with pytest.raises(KeyError):
            readable.create_finder(sheets)
    assert _counts(watched) == before


def test_successful_reads_hold_no_python_object():
    items = [cell(row=i) for i in range(3)]
    src = sheet(cells=items)
    watched = [items, src] + items
    before = _counts(watched)
    finder = Finder([src])
    found = readable.find_cells_by_regex("", items)
    assert _counts(watched) == before
    del finder, found
