"""The find_* functions of quorvel.readable over a caller's list of cells."""
import json
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import quorvel
from quorvel import Book, _quorvel, readable
from quorvel.readable import Finder, ReadableCell
from support import Refused
from test_signatures import SIGNATURES, parameters


def cell(row, column=1, value="x", data_type="s", **over):
    out = {"row": row, "column": column, "value": value, "formula": None,
           "data_type": data_type, "style_id": None}
    out.update(over)
    return out


READABLE_ALL = [
    "Finder", "ReadableSheet", "ReadableCell", "create_finder",
    "find_cell_by_coords", "find_value_by_coords", "find_cell_by_regex",
    "find_cell_by_str", "find_cell_by_letter", "find_cells_by_regex",
    "find_cells_by_str", "find_cells_for_rows_by_regex",
    "find_cells_for_cols_by_regex", "find_cells_multi_regex",
    "find_cells_between_regex", "find_cells_range_rows",
    "find_cells_range_cols", "find_values_by_col_rows",
    "find_values_by_row_cols",
]


def test_submodule_all_in_order():
    assert readable.__all__ == READABLE_ALL
    for name in READABLE_ALL:
        assert getattr(readable, name) is getattr(quorvel.readable, name)


def test_module_all_in_order():
    assert _quorvel.__all__ == [
        "__version__", "Service", "Book", "Sheet", "Cell", "Comment",
        "version", "column_number_to_letter", "get_letter_coordinate",
        "DEFAULT_ROW_HEIGHT", "DEFAULT_COLUMN_WIDTH", "readable"]


def test_function_objects():
    for name in SIGNATURES["readable"]:
        f = getattr(readable, name)
        assert f.__module__ == "readable"
        assert f.__self__ is readable


# SECTION: argument handling

ALL_CALLS = [
    ("find_cell_by_coords", (1, 1), None),
    ("find_value_by_coords", (1, 1), None),
    ("find_cell_by_regex", ("",), None),
    ("find_cell_by_str", ("",), None),
    ("find_cell_by_letter", ("A1",), None),
    ("find_cells_by_regex", ("",), []),
    ("find_cells_by_str", ("",), []),
    ("find_cells_for_rows_by_regex", ("", 1), []),
    ("find_cells_for_cols_by_regex", ("", 1), []),
    ("find_cells_multi_regex", ("a", "b"), []),
    ("find_cells_between_regex", ("a", "b"), []),
    ("find_cells_range_rows", (1, 2), []),
    ("find_cells_range_cols", (1, 2), []),
    ("find_values_by_col_rows", (1, [1]), []),
    ("find_values_by_row_cols", (1, [1]), []),
]


@pytest.mark.parametrize("name, args, empty", ALL_CALLS)
def test_empty_cells_and_cell_argument_errors(name, args, empty):
    f = getattr(readable, name)
    assert f(*args, []) == empty
    with pytest.raises(TypeError) as info:
        f(*args, ())
    assert str(info.value) == (
        "argument 'cells': 'tuple' object cannot be cast as 'list'")
    with pytest.raises(KeyError) as info:
        f(*args, [{}])
    assert info.value.args == ("row",)
    with pytest.raises(TypeError) as info:
        f(*args)
    assert str(info.value) == (
        f"{name}() missing 1 required positional argument: 'cells'")


@pytest.mark.parametrize("name, args", [
    ("find_cell_by_regex", ("(",)), ("find_cells_by_regex", ("(",)),
    ("find_cells_for_rows_by_regex", ("(", 1)),
    ("find_cells_for_cols_by_regex", ("(", 1)),
    ("find_cells_multi_regex", ("(", "[")),
    ("find_cells_between_regex", ("a", "(")),
    ("find_cell_by_letter", ("A",)), ("find_cell_by_letter", ("7",)),
])
def test_bad_patterns_and_references_fail_also_on_empty_lists(name, args):
    f = getattr(readable, name)
    with pytest.raises(RuntimeError):
        f(*args, [])
    with pytest.raises(RuntimeError):
        f(*args, [cell(1)])


def test_cells_are_read_before_the_pattern():
    with pytest.raises(KeyError):
        readable.find_cells_by_regex("(", [{}])


def test_two_pattern_searches_report_the_first_pattern():
    with pytest.raises(RuntimeError) as both:
        readable.find_cells_multi_regex("(", "[", [])
    with pytest.raises(RuntimeError) as first:
        readable.find_cells_multi_regex("(", "x", [])
    assert str(both.value) == str(first.value)


@pytest.mark.parametrize("call, error, message", [
    (lambda: readable.find_cell_by_str(5, []), TypeError,
     "argument 'value': 'int' object cannot be cast as 'str'"),
    (lambda: readable.find_cell_by_coords(2**32, 1, []), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: readable.find_cell_by_coords(-1, 1, []), OverflowError, None),
    (lambda: readable.find_cell_by_coords(1, 65536, []), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: readable.find_cell_by_coords("1", 1, []), TypeError,
     "argument 'row': "),
    (lambda: readable.find_values_by_col_rows(1, "12", []), TypeError,
     "argument 'rows': a str cannot be taken as a list of rows"),
    (lambda: readable.find_values_by_row_cols(1, {2}, []), TypeError,
     "argument 'cols': 'set' object cannot be cast as 'Sequence'"),
    (lambda: readable.find_values_by_row_cols(1, {2: 2}, []), TypeError,
     "argument 'cols': 'dict' object cannot be cast as 'Sequence'"),
    (lambda: readable.find_values_by_row_cols(1, (x for x in [1]), []),
     TypeError, "argument 'cols': 'generator' object cannot be cast as "
                "'Sequence'"),
    (lambda: readable.find_values_by_row_cols(1, [70000], []), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: readable.find_values_by_row_cols(1, [1.0], []), TypeError,
     "argument 'cols': "),
    (lambda: readable.find_values_by_col_rows(1, [2**40], []), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: readable.find_cell_by_str("x", [], value="y"), TypeError,
     "find_cell_by_str() got multiple values for argument 'value'"),
    (lambda: readable.find_cell_by_str("x", [], 3), TypeError,
     "find_cell_by_str() takes 2 positional arguments but 3 were given"),
    (lambda: readable.find_cell_by_str(values="x", cells=[]), TypeError,
     "find_cell_by_str() got an unexpected keyword argument 'values'"),
])
def test_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    if message:
        assert str(info.value).startswith(message)


def test_arguments_before_cells_are_converted_first():
    # The pattern's type error wins over an unreadable cells list.
    with pytest.raises(TypeError, match="^argument 'regex'"):
        readable.find_cells_by_regex(None, ())


@pytest.mark.parametrize("name", sorted(set(SIGNATURES["readable"])
                                         - {"create_finder"}))
def test_arguments_convert_in_parameter_order(name):
    params = parameters("readable", name)
    seen = []
    args = [Refused(p, seen) for p in params]
    with pytest.raises(TypeError) as info:
        getattr(readable, name)(*args)
    # The first parameter is the one reported, and nothing after it was
    # asked for.
    assert str(info.value).startswith("argument '%s': " % params[0])
    assert seen in ([], [params[0]])


def test_row_and_column_sequences():
    cells = [cell(3, c, "c%d" % c) for c in range(1, 6)]
    f = readable.find_values_by_row_cols
    assert f(3, (1, 2), cells) == ["c1", "c2"]
    assert f(3, range(4, 9), cells) == ["c4", "c5"]
    assert f(3, b"\x05\x01", cells) == ["c1", "c5"]
    assert f(3, [5, 5, 1, 1], cells) == ["c1", "c5"]
    assert f(2, [1], cells) == []
    rows = [cell(r, 2, "r%d" % r) for r in (9, 1, 5)]
    assert readable.find_values_by_col_rows(2, [5, 9], rows) == ["r9", "r5"]


def test_a_sequence_may_claim_any_length():
    class Claims:
        def __len__(self):
            return sys.maxsize

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError(i)
            return i + 1

    cells = [cell(1, c, "c%d" % c) for c in (1, 2, 3)]
    assert readable.find_values_by_row_cols(1, Claims(), cells) == ["c1", "c2"]


def test_keywords_in_any_order():
    items = [cell(1, value="x"), cell(2, value="y")]
    assert [c.row for c in readable.find_cells_by_str(cells=items,
                                                      value="x")] == [1]
    assert readable.find_value_by_coords(cells=items, col=1, row=2) == "y"


# SECTION: reading the list


def test_results_follow_the_callers_order():
    items = [cell(r, value=v) for r, v in
             [(9, "b"), (2, "a1"), (5, "x"), (1, "a2"), (7, "a3")]]
    assert [c.row for c in readable.find_cells_by_regex("^A", items)] == [
        2, 1, 7]
    assert readable.find_cell_by_regex("a", items).row == 2
    assert [c.row for c in readable.find_cells_range_rows(2, 9, items)] == [
        9, 2, 5, 7]
    boundaries = [cell(4, value="BEGIN"), cell(1, value="in"),
                  cell(9, value="END"), cell(3, value="BEGIN")]
    assert [c.row for c in readable.find_cells_multi_regex(
        "begin", "end", boundaries)] == [4, 9, 3]


def test_duplicate_coordinates_use_the_earlier_item():
    items = [cell(2, 2, "first"), cell(2, 2, "second")]
    assert readable.find_cell_by_coords(2, 2, items).value == "first"
    assert readable.find_value_by_coords(2, 2, items) == "first"
    assert readable.find_cell_by_letter("b2", items).value == "first"


def test_value_by_coords_empty_and_missing():
    items = [cell(1, 1, None)]
    assert readable.find_value_by_coords(1, 1, items) == ""
    assert readable.find_value_by_coords(1, 2, items) is None


def test_readable_cells_are_shared_not_read():
    source = Finder([{"name": "S", "sheet_state": "visible", "merge_cells": [],
                      "cells": [cell(1, value="shared")]}])
    rc = source.sheets[0].cells[0]
    found = readable.find_cells_by_str("shared", [rc, rc])
    assert len(found) == 2
    assert found[0] is not rc and found[1] is not rc and found[0] is not found[1]
    assert all(type(c) is ReadableCell for c in found)
    assert readable.find_cell_by_coords(1, 1, [rc]) is not rc


def test_dict_items_are_read_afresh_on_each_call():
    item = cell(1, value="before")
    first = readable.find_cell_by_coords(1, 1, [item])
    item["value"] = "after"
    assert first.value == "before"
    assert readable.find_cell_by_coords(1, 1, [item]).value == "after"


def test_workbook_cells_are_read_by_attribute():
    s = Book().add_sheet("S")
    c = s.cell(1, 1, "v")
    with pytest.raises(AttributeError, match="style_id"):
        readable.find_cells_by_str("v", [c])


def test_list_subclass_read_from_its_own_storage():
    class Odd(list):
        def __getitem__(self, i):
            raise AssertionError("not called")

        def __iter__(self):
            raise AssertionError("not called")

    items = Odd([cell(1, value="a"), cell(2, value="b")])
    assert [c.row for c in readable.find_cells_by_regex("", items)] == [1, 2]


def test_a_list_emptied_while_read_stops():
    class Emptier:
        def __init__(self, cells):
            self.cells = cells
            self.row, self.column = 2, 1
            self.formula = self.style_id = None
            self.data_type = "s"

        @property
        def value(self):
            self.cells.clear()
            self.cells.append(cell(99))
            return "e"

    items = []
    items.extend([cell(1), Emptier(items), cell(3)])
    # Shrunk to one item at position 0: the walk stops at index 2.
    assert [c.row for c in readable.find_cells_by_regex("", items)] == [1, 2]


def test_references_are_released():
    items = [cell(i) for i in range(5)]
    items.append(Finder([{"name": "S", "sheet_state": "v", "merge_cells": [],
                          "cells": [cell(7)]}]).sheets[0].cells[0])
    watched = [items] + items
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(50):
        readable.find_cells_by_regex("", items)
        readable.find_cell_by_coords(7, 1, items)
        readable.find_values_by_col_rows(1, [1, 2], items)
        with pytest.raises(RuntimeError):
            readable.find_cells_by_regex("(", items)
        with pytest.raises(KeyError):
            readable.find_cells_by_regex("", items + [{}])
    assert [sys.getrefcount(o) for o in watched] == before


# SECTION: threads and the worker pool


def test_search_lets_other_threads_run():
    from test_readable_sheet import progress_during

    sheet = Finder([{"name": "S", "sheet_state": "v", "merge_cells": [],
                     "cells": [cell(i, value="a" * 30)
                               for i in range(2000)]}]).sheets[0]
    cells = sheet.cells
    assert progress_during(
        lambda: readable.find_cells_by_regex(r"(a+)+\d", cells)) >= 10
    assert progress_during(
        lambda: readable.find_cell_by_regex(r"(a+)+\d", cells)) >= 10


FIRST_MATCH_SCRIPT = textwrap.dedent("""
    import json, random
    from quorvel import readable
    n = 20000
    order = list(range(n))
    random.Random(7).shuffle(order)
    items = [{"row": r, "column": 1, "value": "hit" if k >= 1234 else "miss",
              "formula": None, "data_type": "s", "style_id": None}
             for k, r in enumerate(order)]
    sheet = readable.Finder([{"name": "S", "sheet_state": "v",
                              "merge_cells": [], "cells": items}]).sheets[0]
    rcs = readable.find_cells_by_regex("", items)
    out = []
    for _ in range(20):
        out.append([readable.find_cell_by_regex("HIT", items).row,
                    readable.find_cell_by_str("hit", rcs).row,
                    readable.find_cell_by_coords(order[5000], 1, rcs).row,
                    [c.row for c in readable.find_cells_by_regex("hit", rcs)]
                    == order[1234:]])
    print(json.dumps(out))
""")


def test_first_match_is_the_earliest_item_for_every_pool_size():
    expected = None
    for threads in ("1", "2", "8"):
        env = dict(os.environ, QUORVEL_NUM_THREADS=threads)
        run = subprocess.run([sys.executable, "-c", FIRST_MATCH_SCRIPT],
                             env=env, capture_output=True, text=True,
                             timeout=120)
        assert run.returncode == 0, run.stderr
        results = json.loads(run.stdout)
        if expected is None:
            import random
            order = list(range(20000))
            random.Random(7).shuffle(order)
            expected = [order[1234], order[1234], order[5000], True]
        assert all(r == expected for r in results), (threads, results[:3])


def test_searches_and_workbook_building_in_many_threads():
    finder = Finder([{"name": "S%d" % k, "sheet_state": "visible",
                      "merge_cells": [[1, 1, 1, 2]],
                      "cells": [cell(r, c, "v%d-%d" % (r, c))
                                for r in range(1, 60) for c in range(1, 8)]}
                     for k in range(4)])
    shared_items = [cell(r, 1, "item%d" % r) for r in range(500)]
    errors = []
    stop = time.perf_counter() + 1.5
    counts = [0] * 8

    def searcher(k):
        try:
            while time.perf_counter() < stop:
                s = finder.get_sheet_index(k % 4)
                assert len(s.find_cells_by_regex("^V1-")) == 7
                assert s.find_cell_by_coords(3, 4).value == "v3-4"
                assert finder.find_sheet_by_name("S%d" % (k % 4)) is not None
                rcs = s.cells
                assert len(readable.find_cells_by_regex("-7$", rcs)) == 59
                assert readable.find_value_by_coords(
                    7, 1, shared_items) == "item7"
                assert readable.find_cell_by_str("v2-2", rcs).row == 2
                counts[k] += 1
        except Exception as e:  # reported below
            errors.append(e)

    def builder(k):
        try:
            while time.perf_counter() < stop:
                book = Book()
                for i in range(20):
                    s = book.add_sheet("B%d" % i)
                    s.add_comment(i, 1, "text", "author")
                    s.comments[0].text = "changed"
                assert len(book.sheets) == 20
                assert book.sheets[5].comments[0].text == "changed"
                book.to_json()
                counts[k] += 1
        except Exception as e:
            errors.append(e)

    threads = [threading.Thread(target=searcher, args=(k,)) for k in range(5)]
    threads += [threading.Thread(target=builder, args=(k,))
                for k in range(5, 8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert all(c > 0 for c in counts)
