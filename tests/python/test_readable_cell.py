"""ReadableCell: the read-only view of one cell."""
import datetime

import pytest

from quorvel import readable
from quorvel.readable import Finder, ReadableCell


def make(**over):
    item = {"row": 3, "column": 2, "value": "x", "formula": None,
            "data_type": "s", "style_id": None}
    item.update(over)
    return readable.find_cell_by_coords(item["row"], item["column"], [item])


def test_class_shape():
    assert ReadableCell.__module__ == "quorvel.readable"
    assert ReadableCell.__qualname__ == "ReadableCell"
    assert ReadableCell.__doc__ is None
    with pytest.raises(TypeError):
        ReadableCell()
    with pytest.raises(TypeError):
        class Sub(ReadableCell):
            pass


def test_getters():
    c = make(value="2024-01-02 03:04:05", formula="=NOW()", data_type="d",
             style_id="st")
    assert (c.row, c.column, c.letter) == (3, 2, "B3")
    assert c.value == "2024-01-02 03:04:05"
    assert (c.formula, c.style, c.data_type) == ("=NOW()", "st", "d")
    assert c.is_value_datetime and not c.is_formula
    assert type(c.row) is int and type(c.is_value_datetime) is bool


@pytest.mark.parametrize("value, data_type, expected", [
    ("", "s", {}),
    ("3.0", "n", {"is_value_numeric"}),
    ("7", "n", {"is_value_integer"}),
    ("TRUE", "b", {"is_value_bool"}),
    (None, "s", {"is_value_empty"}),
    ("=A1", "f", {}),
])
def test_value_tests(value, data_type, expected):
    c = make(value=value, data_type=data_type)
    tests = ["is_value_empty", "is_value_numeric", "is_value_integer",
             "is_value_bool", "is_value_datetime", "is_formula"]
    assert {t for t in tests if getattr(c, t)} == set(expected)


def test_formula_test_needs_formula_and_data_type_f():
    assert make(formula="=A1", data_type="f").is_formula
    assert not make(formula=None, data_type="f").is_formula
    assert not make(formula="=A1", data_type="F").is_formula
    assert not make(formula="=A1", data_type="s").is_formula


def test_column_zero_and_repr():
    c = make(row=7, column=0)
    assert c.letter == "7"
    assert repr(c) == "ReadableCell, Coords: Coordinate { row: 7, column: 0 }"
    big = make(row=4294967295, column=65535)
    assert repr(big) == (
        "ReadableCell, Coords: Coordinate { row: 4294967295, column: 65535 }")


@pytest.mark.parametrize("attr", ["value", "formula", "style", "row",
                                  "data_type", "hidden_value", "other"])
def test_nothing_can_be_set_or_deleted(attr):
    c = make()
    with pytest.raises(AttributeError):
        setattr(c, attr, "x")
    with pytest.raises(AttributeError):
        delattr(c, attr)
    assert c.value == "x"


def test_no_hidden_value_and_no_setters():
    c = make()
    with pytest.raises(AttributeError):
        c.hidden_value
    for name in ["set_value_bool", "set_value_number", "set_value_integer",
                 "set_value_datetime"]:
        assert not hasattr(c, name)


def test_two_views_of_one_cell_are_distinct_objects():
    s = Finder([{"name": "S", "sheet_state": "visible", "merge_cells": [],
                 "cells": [{"row": 1, "column": 1, "value": "v",
                            "formula": None, "data_type": "s",
                            "style_id": None}]}]).sheets[0]
    a, b = s.cells[0], s.cells[0]
    assert a is not b and a != b
    assert (a.row, a.value) == (b.row, b.value)


def test_a_view_outlives_everything_else():
    items = [{"row": 1, "column": 1, "value": datetime.date(2020, 5, 6),
              "formula": None, "data_type": "s", "style_id": None}]
    c = readable.find_cells_by_regex("2020", items)[0]
    del items
    assert c.value == "2020-05-06"
