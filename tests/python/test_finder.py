"""Finder and create_finder: private sheet lists found by position and name."""

import pytest

from quorvel import Book, readable
from quorvel.readable import Finder, ReadableSheet, create_finder


def sheet(name, cells=()):
    return {"name": name, "sheet_state": "visible", "merge_cells": [],
            "cells": list(cells)}


@pytest.fixture(params=["class", "function"])
def make(request):
    return Finder if request.param == "class" else create_finder


@pytest.fixture
def finder(make):
    return make([sheet("Sheet1"), sheet("Data"), sheet("data"),
                 sheet("Data"), sheet("Summary 2024")])


def names(sheets):
    return [s.name for s in sheets]


def test_class_shape():
    assert Finder.__module__ == "quorvel.readable"
    assert Finder.__doc__ is None or Finder.__doc__ == ""
    assert create_finder.__module__ == "readable"
    with pytest.raises(TypeError):
        class Sub(Finder):
            pass
    assert type(create_finder([])) is Finder


def test_empty(make):
    f = make([])
    assert repr(f) == "Finder, sheets: 0"
    assert f.sheets == []
    assert f.get_sheet_index(0) is None
    assert f.find_sheet_by_name("x") is None
    assert f.find_sheet_by_regex("") is None
    assert f.get_sheets_with_names(["x"]) == []
    assert f.get_sheets_without_names([]) == []


def test_sheets_in_order(finder):
    assert repr(finder) == "Finder, sheets: 5"
    assert names(finder.sheets) == ["Sheet1", "Data", "data", "Data",
                                    "Summary 2024"]
    assert all(type(s) is ReadableSheet for s in finder.sheets)
    a, b = finder.sheets[1], finder.sheets[1]
    assert a is not b


@pytest.mark.parametrize("idx, name", [
    (0, "Sheet1"), (4, "Summary 2024"), (5, None), (-1, None),
    (2**31 - 1, None), (-(2**31), None), (True, "Data"),
])
def test_get_sheet_index(finder, idx, name):
    found = finder.get_sheet_index(idx)
    assert (found.name if found else None) == name


@pytest.mark.parametrize("idx, error, message", [
    (2**40, OverflowError, None),
    ("0", TypeError, "argument 'idx': "),
    (1.0, TypeError, "argument 'idx': "),
    (None, TypeError, "argument 'idx': "),
])
def test_get_sheet_index_errors(finder, idx, error, message):
    with pytest.raises(error) as info:
        finder.get_sheet_index(idx)
    if message:
        assert str(info.value).startswith(message)


def test_name_searches(finder):
    assert finder.find_sheet_by_name("Data").name == "Data"
    assert finder.find_sheet_by_name("DATA") is None
    assert finder.find_sheet_by_name("Data ") is None
    assert finder.find_sheet_by_regex("sheet") is None
    assert finder.find_sheet_by_regex("(?i)sheet").name == "Sheet1"
    assert finder.find_sheet_by_regex(pattern=r"\d{4}$").name == "Summary 2024"
    assert finder.find_sheet_by_regex("at").name == "Data"
    with pytest.raises(RuntimeError):
        finder.find_sheet_by_regex("(")


@pytest.mark.parametrize("name_list", [["Data"], ("Data",), ["Data", "Data"],
                                       ["Data", "missing"]])
def test_with_and_without_names(finder, name_list):
    assert names(finder.get_sheets_with_names(name_list)) == ["Data", "Data"]
    assert names(finder.get_sheets_without_names(name_list)) == [
        "Sheet1", "data", "Summary 2024"]


@pytest.mark.parametrize("name_list, message", [
    ("Data", "argument 'name_list': a str cannot be taken as a list of texts"),
    ({"Data"}, "argument 'name_list': 'set' object cannot be cast as "
               "'Sequence'"),
    (iter(["Data"]), "argument 'name_list': 'list_iterator' object cannot be "
                     "cast as 'Sequence'"),
    (["Data", 1], "argument 'name_list': 'int' object cannot be cast as 'str'"),
    (None, "argument 'name_list': 'NoneType' object cannot be cast as "
           "'Sequence'"),
])
def test_name_list_errors(finder, name_list, message):
    for method in (finder.get_sheets_with_names,
                   finder.get_sheets_without_names):
        with pytest.raises(TypeError) as info:
            method(name_list)
        assert str(info.value) == message


def test_name_list_iteration_error_passes():
    class Broken:
        def __len__(self):
            raise ValueError("no length")

        def __getitem__(self, i):
            if i == 1:
                raise KeyError("boom")
            return "Data"

    f = Finder([sheet("Data")])
    with pytest.raises(KeyError, match="boom"):
        f.get_sheets_with_names(Broken())


@pytest.mark.parametrize("sheets, message", [
    ((), "argument 'sheets': 'tuple' object cannot be cast as 'list'"),
    (None, "argument 'sheets': 'NoneType' object cannot be cast as 'list'"),
])
def test_sheets_must_be_a_list(make, sheets, message):
    with pytest.raises(TypeError) as info:
        make(sheets)
    assert str(info.value) == message


def test_keywords_and_argument_errors():
    assert repr(Finder(sheets=[sheet("a")])) == "Finder, sheets: 1"
    assert repr(create_finder(sheets=[])) == "Finder, sheets: 0"
    with pytest.raises(TypeError, match=r"^Finder.__new__\(\) missing 1"):
        Finder()
    with pytest.raises(TypeError, match=r"^create_finder\(\) got an unexpected"):
        create_finder(sheet=[])


def test_item_errors_pass_without_prefix(make):
    bad = sheet("x")
    del bad["cells"]
    with pytest.raises(KeyError) as info:
        make([sheet("ok"), bad])
    assert info.value.args == ("cells",)
    with pytest.raises(AttributeError) as info:
        make([object()])
    assert "argument" not in str(info.value)


def test_copies_are_private(make):
    src = sheet("Data", [{"row": 1, "column": 1, "value": "old",
                          "formula": None, "data_type": "s",
                          "style_id": None}])
    f = make([src, src])
    src["name"] = "Other"
    src["cells"][0]["value"] = "new"
    src["cells"].clear()
    assert names(f.sheets) == ["Data", "Data"]
    assert [s.get_value_cell(1, 1) for s in f.sheets] == ["old", "old"]


def test_book_sheets_are_copied(make):
    book = Book()
    s = book.add_sheet("Live")
    f = make([s])
    s.name = "Renamed"
    assert f.sheets[0].name == "Live"


def test_members():
    f = Finder([])
    members = [n for n in Finder.__dict__ if not n.startswith("_")]
    assert sorted(members) == sorted([
        "sheets", "get_sheet_index", "get_sheets_without_names",
        "get_sheets_with_names", "find_sheet_by_name", "find_sheet_by_regex"])
    with pytest.raises(AttributeError):
        f.sheets = []


def test_module_functions_are_bound_to_the_submodule():
    assert create_finder.__self__ is readable
    assert readable.find_cells_by_str.__self__ is readable
