"""The JSON text of a workbook, byte for byte, as Book.to_json gives it."""
import datetime
import json
import math
import sys

import pytest

from quorvel import Book

EMPTY_DIMENSIONS = ('"row_dimensions":{"default_height":20.0},'
                    '"column_dimensions":{"default_width":22.5}')


@pytest.fixture
def book():
    return Book()


@pytest.fixture
def sheet(book):
    return book.add_sheet("Data")


def sheet_text(name, cells="", merges="", comments="",
               dimensions=EMPTY_DIMENSIONS, state="visible"):
    return (f'{{"name":{name},"sheet_state":"{state}","merge_cells":[{merges}],'
            f'"cells":[{cells}],{dimensions},"comments":[{comments}]}}')


def only_cell(book):
    """The one cell object of the book's one sheet, as text."""
    text = book.to_json()
    start = text.index('"cells":[') + len('"cells":[')
    end = text.index('],"row_dimensions"')
    return text[start:end]


def test_empty_book_and_new_sheet(book):
    assert book.to_json() == '{"sheets":[]}'
    book.add_sheet("Data")
    assert book.to_json() == (
        '{"sheets":[{"name":"Data","sheet_state":"visible","merge_cells":[],'
        '"cells":[],"row_dimensions":{"default_height":20.0},'
        '"column_dimensions":{"default_width":22.5},"comments":[]}]}')


def test_cell_keys_and_optional_fields(book, sheet):
    cell = sheet.cell(2, 3, "42")
    assert only_cell(book) == '{"row":2,"column":3,"value":42,"data_type":"n"}'
    cell.formula = "=A1"
    assert only_cell(book) == (
        '{"row":2,"column":3,"value":42,"formula":"=A1","data_type":"f"}')
    cell.value = "Yes"
    cell.style = "st1"
    cell.hidden_value = "h"
    assert only_cell(book) == (
        '{"row":2,"column":3,"value":"Yes","data_type":"s",'
        '"style_id":"st1","hidden_value":"h"}')


@pytest.mark.parametrize("value, text", [
    (0.0, "0.0"),
    (-0.0, "-0.0"),
    (3.0, "3.0"),
    (20.0, "20.0"),
    (22.5, "22.5"),
    (123.456, "123.456"),
    (1e15, "1000000000000000.0"),
    (1e16, "1e+16"),
    (123456789012345680.0, "1.2345678901234568e+17"),
    (0.00001, "0.00001"),
    (0.000025, "0.000025"),
    (0.000001, "1e-6"),
    (0.00000015, "1.5e-7"),
    (-0.00000015, "-1.5e-7"),
    (0.1 + 0.2, "0.30000000000000004"),
    (sys.float_info.max, "1.7976931348623157e+308"),
    (5e-324, "5e-324"),
    (math.nan, "null"),
    (math.inf, "null"),
    (-math.inf, "null"),
])
def test_number_form(book, sheet, value, text):
    sheet.cell(1, 1).set_value_number(value)
    assert only_cell(book) == (
        f'{{"row":1,"column":1,"value":{text},"data_type":"n"}}')


@pytest.mark.parametrize("setter, value, text, data_type", [
    ("set_value_integer", -2147483648, "-2147483648", "n"),
    ("set_value_bool", True, "true", "b"),
    ("set_value_bool", False, "false", "b"),
    ("set_value_datetime", datetime.datetime(2024, 1, 2, 3, 4, 5, 250000),
     '"2024-01-02T03:04:05.250"', "d"),
    ("set_value_datetime", datetime.datetime(2024, 1, 2, 3, 4, 5, 250001),
     '"2024-01-02T03:04:05.250001"', "d"),
    ("set_value_datetime", datetime.datetime(2024, 1, 2, 3, 4, 5),
     '"2024-01-02T03:04:05"', "d"),
    ("set_value_datetime", datetime.datetime(1, 1, 1),
     '"0001-01-01T00:00:00"', "d"),
])
def test_value_forms(book, sheet, setter, value, text, data_type):
    getattr(sheet.cell(1, 1), setter)(value)
    assert only_cell(book) == (
        f'{{"row":1,"column":1,"value":{text},"data_type":"{data_type}"}}')


def test_empty_value_is_null(book, sheet):
    sheet.cell(1, 1, "")
    assert only_cell(book) == '{"row":1,"column":1,"value":null,"data_type":"s"}'


def test_cells_in_sorted_key_order(book, sheet):
    for row, col in [(2, 1), (1, 5), (1, 2), (0, 65535), (4294967295, 0)]:
        sheet.cell(row, col, f"{row}-{col}")
    order = [(c["row"], c["column"]) for c in book.to_dict()["sheets"][0]["cells"]]
    assert order == [(0, 65535), (1, 2), (1, 5), (2, 1), (4294967295, 0)]


def test_records_merges_and_comments(book, sheet):
    sheet.set_height_row(3, 15.0)
    sheet.set_width_column(2, 30.0)
    sheet.add_merge_cells(1, 2, 1, 3)
    sheet.add_comment(1, 2, "note", "me")
    assert book.to_json() == '{"sheets":[' + sheet_text(
        '"Data"',
        merges="[1,2,1,3]",
        comments='{"row":1,"column":2,"author":"me","text":"note"}',
        dimensions=(
            '"row_dimensions":{"rows":{"3":{"row_num":3,"height":15.0,'
            '"hidden":false,"collapsed":false,"level":0}},'
            '"default_height":20.0},'
            '"column_dimensions":{"columns":{"2":{"col_num":2,"width":30.0,'
            '"hidden":false,"collapsed":false,"level":0}},'
            '"default_width":22.5}')) + "]}"


def test_record_values_not_finite_become_null(book, sheet):
    sheet.set_height_row(1, math.inf)
    sheet.set_hidden_column(4, True)
    sheet.set_width_column(4, -0.0)
    text = book.to_json()
    assert '"1":{"row_num":1,"height":null,"hidden":false' in text
    assert ('"4":{"col_num":4,"width":-0.0,"hidden":true,"collapsed":false,'
            '"level":0}') in text


def test_string_escapes(book):
    book.add_sheet('q"b\\t\tn\nr\rf\fb\bx\x01y\x1fz\x00/\x7f')
    book.add_sheet("Лист")
    text = book.to_json()
    assert ('"name":"q\\"b\\\\t\\tn\\nr\\rf\\fb\\bx\\u0001y\\u001fz\\u0000/\x7f"'
            in text)
    assert '"name":"Лист"' in text
    # Every escape is one that json.loads reads back.
    names = [s["name"] for s in json.loads(text)["sheets"]]
    assert names == [s.name for s in book.sheets]


def test_every_text_field_is_escaped(book, sheet):
    cell = sheet.cell(1, 1, 'v"')
    cell.formula = '=\t'
    cell.style = "\\"
    cell.hidden_value = "\n"
    sheet.set_sheet_state('h"')
    sheet.add_comment(1, 1, "t\x02", 'a"')
    data = book.to_dict()["sheets"][0]
    assert data["sheet_state"] == 'h"'
    assert data["cells"] == [{"row": 1, "column": 1, "value": 'v"',
                              "formula": "=\t", "data_type": "f",
                              "style_id": "\\", "hidden_value": "\n"}]
    assert data["comments"] == [{"row": 1, "column": 1, "author": 'a"',
                                 "text": "t\x02"}]


def test_copy_within_the_book_is_listed_last_with_shared_cells(book, sheet):
    book.add_sheet("Other")
    sheet.cell(1, 1, "a")
    book.copy_sheet(sheet)
    sheet.cell(1, 1).value = "b"
    sheets = book.to_dict()["sheets"]
    assert [s["name"] for s in sheets] == ["Data", "Other", "Sheet 3"]
    assert sheets[0]["cells"] == sheets[2]["cells"] == [
        {"row": 1, "column": 1, "value": "b", "data_type": "s"}]


def test_shared_cell_placed_by_key_shows_its_own_coordinate(book, sheet):
    sheet.cell(1, 1, "a")
    sheet.cell(3, 1, "c")
    copy = book.copy_sheet(sheet)
    copy.delete_rows(2, 1)
    source, copied = book.to_dict()["sheets"]
    # The source keeps the moved cell under its old key (3, 1), after (1, 1),
    # but the cell itself now says row 2.
    assert [(c["row"], c["value"]) for c in source["cells"]] == [(1, "a"),
                                                                 (2, "c")]
    assert copied["cells"] == source["cells"]


def test_changes_through_views_show_in_the_text(book, sheet):
    sheet.add_comment(1, 1, "old", "me")
    sheet.comments[0].text = "new"
    sheet.name = "Renamed"
    text = book.to_json()
    assert '"name":"Renamed"' in text
    assert '"author":"me","text":"new"' in text


@pytest.mark.parametrize("text", [
    "plain", "caf\u00e9", "\u00ff", "\u0100", "\u6771\u4eac", "\U0001f600",
    "a\U0010ffff", "\u00e9\u6771\U0001f600", "\u007f\u0080\u07ff\u0800\uffff",
])
@pytest.mark.parametrize("rows", [1, 70000])
def test_text_of_every_width_comes_back_whole(book, sheet, text, rows):
    # First and last cell hold the text, between them a long ASCII stretch:
    # small and large (several MiB) texts, narrow and wide strs alike.
    for row in range(1, rows + 1):
        sheet.cell(row, 1, text if row in (1, rows) else "x")
    cells = ",".join(
        '{"row":%d,"column":1,"value":"%s","data_type":"s"}'
        % (row, text if row in (1, rows) else "x")
        for row in range(1, rows + 1))
    # Equal strs are also of equal kind: the text is in canonical form.
    assert book.to_json() == '{"sheets":[' + sheet_text('"Data"', cells) + "]}"
