from datetime import date, datetime, timedelta, timezone

import pytest

from quorvel import Book, Cell


@pytest.fixture
def sheet():
    return Book().add_sheet("S")


@pytest.fixture
def cell(sheet):
    return sheet.cell(3, 2)


def kinds(c):
    return {name for name in ("is_value_empty", "is_value_numeric",
                              "is_value_integer", "is_value_bool",
                              "is_value_datetime", "is_formula")
            if getattr(c, name)}


def test_getters_of_a_new_cell(cell):
    assert isinstance(cell, Cell)
    assert (cell.row, cell.column, cell.letter) == (3, 2, "B3")
    assert (cell.value, cell.data_type) == ("", "s")
    assert (cell.formula, cell.style, cell.hidden_value) == (None, None, None)
    assert kinds(cell) == {"is_value_empty"}
    assert repr(cell) == "Cell, Coords: Coordinate { row: 3, column: 2 }"


@pytest.mark.parametrize("row, col, letter", [
    (5, 0, "5"), (1, 27, "AA1"), (0, 0, "0"), (4294967295, 65535, "CRXO4294967295"),
])
def test_letter(sheet, row, col, letter):
    assert sheet.cell(row, col).letter == letter


@pytest.mark.parametrize("text, value, data_type, kind", [
    ("3.0", "3", "n", {"is_value_numeric"}),
    ("3", "3", "n", {"is_value_integer"}),
    ("", "", "s", {"is_value_empty"}),
    ("TRUE", "true", "b", {"is_value_bool"}),
    ("abc", "abc", "s", set()),
    ("2024-01-31 12:00:00", "2024-01-31 12:00:00", "d", {"is_value_datetime"}),
])
def test_value_setter_parses_text(cell, text, value, data_type, kind):
    cell.formula = "=A1"
    cell.value = text
    assert (cell.value, cell.data_type, cell.formula) == (value, data_type, None)
    assert kinds(cell) == kind


def test_value_text_read_back_becomes_integer(cell):
    cell.value = "3.0"
    cell.value = cell.value
    assert kinds(cell) == {"is_value_integer"}


def test_formula_keeps_value_until_a_new_value(cell):
    cell.value = "2.5"
    cell.formula = "=A1"
    assert (cell.value, cell.data_type, cell.formula) == ("2.5", "f", "=A1")
    assert kinds(cell) == {"is_value_numeric", "is_formula"}
    cell.set_value_integer(5)
    assert (cell.value, cell.data_type, cell.formula) == ("5", "n", None)
    assert not cell.is_formula


def test_is_formula_needs_the_f_letter(sheet):
    c = sheet.cell(1, 1)
    c.formula = ""
    assert c.is_formula
    sheet.cell(1, 1)  # keeps "f" because a formula is present
    assert c.is_formula
    c.value = "x"
    assert not c.is_formula


def test_style_and_hidden_value_change_nothing_else(cell):
    cell.value = "7"
    cell.style = "bold"
    cell.hidden_value = ""
    assert (cell.style, cell.hidden_value, cell.value, cell.data_type) == (
        "bold", "", "7", "n")


@pytest.mark.parametrize("attr", ["value", "formula", "style", "hidden_value"])
def test_setters_refuse_non_str_and_delete(cell, attr):
    with pytest.raises(TypeError) as e:
        setattr(cell, attr, None)
    assert str(e.value) == "argument 'value': 'NoneType' object cannot be cast as 'str'"
    with pytest.raises(TypeError, match="^argument 'value': 'int'"):
        setattr(cell, attr, 5)
    with pytest.raises(AttributeError) as e:
        delattr(cell, attr)
    assert str(e.value) == "can't delete attribute"
    assert cell.value == "" and cell.formula is None


@pytest.mark.parametrize("attr", ["row", "column", "letter", "data_type",
                                  "is_formula", "is_value_empty"])
def test_read_only_attributes(cell, attr):
    with pytest.raises(AttributeError):
        setattr(cell, attr, "x")


@pytest.mark.parametrize("method, arg, value, data_type, kind", [
    ("set_value_bool", True, "true", "b", "is_value_bool"),
    ("set_value_bool", False, "false", "b", "is_value_bool"),
    ("set_value_number", 3, "3", "n", "is_value_numeric"),
    ("set_value_number", -0.0, "-0", "n", "is_value_numeric"),
    ("set_value_number", 1e21, "1000000000000000000000", "n", "is_value_numeric"),
    ("set_value_integer", True, "1", "n", "is_value_integer"),
    ("set_value_integer", -2**31, "-2147483648", "n", "is_value_integer"),
    ("set_value_datetime", datetime(2024, 1, 2, 3, 4, 5, 120),
     "2024-01-02 03:04:05.000120", "d", "is_value_datetime"),
    ("set_value_datetime", datetime(2024, 1, 2, 3, 4, 5),
     "2024-01-02 03:04:05", "d", "is_value_datetime"),
    ("set_value_datetime", datetime(1, 1, 1, 0, 0, 0, 123000),
     "0001-01-01 00:00:00.123", "d", "is_value_datetime"),
])
def test_typed_setters(cell, method, arg, value, data_type, kind):
    cell.formula = "=X"
    assert getattr(cell, method)(arg) is None
    assert (cell.value, cell.data_type, cell.formula) == (value, data_type, None)
    assert kinds(cell) == {kind}


def test_typed_setter_by_keyword_and_subclass(cell):
    class D(datetime):
        pass

    cell.set_value_datetime(value=D(2020, 2, 29, 23, 59, 59, 999999))
    assert cell.value == "2020-02-29 23:59:59.999999"


@pytest.mark.parametrize("method, arg, exc, message", [
    ("set_value_bool", 1, TypeError,
     "argument 'value': 'int' object cannot be cast as 'bool'"),
    ("set_value_number", "3", TypeError, "argument 'value': "),
    ("set_value_integer", 1.5, TypeError, "argument 'value': "),
    ("set_value_integer", 2**31, OverflowError, ""),
    ("set_value_datetime", date(2024, 1, 2), TypeError,
     "argument 'value': 'date' object cannot be cast as 'datetime'"),
    ("set_value_datetime", datetime(2024, 1, 2, tzinfo=timezone.utc), TypeError,
     "argument 'value': expected a datetime without tzinfo"),
    ("set_value_datetime", datetime(2024, 1, 2, tzinfo=timezone(timedelta(0))),
     TypeError, "argument 'value': expected a datetime without tzinfo"),
])
def test_typed_setter_errors_leave_the_cell(cell, method, arg, exc, message):
    cell.value = "keep"
    with pytest.raises(exc) as e:
        getattr(cell, method)(arg)
    assert str(e.value).startswith(message)
    assert (cell.value, cell.data_type) == ("keep", "s")


def test_typed_setter_signature_errors(cell):
    with pytest.raises(TypeError) as e:
        cell.set_value_bool()
    assert str(e.value) == ("Cell.set_value_bool() missing 1 required positional "
                            "argument: 'value'")
    with pytest.raises(TypeError) as e:
        cell.set_value_number(1, 2)
    assert str(e.value) == ("Cell.set_value_number() takes 1 positional "
                            "arguments but 2 were given")
    with pytest.raises(TypeError) as e:
        cell.set_value_integer(val=1)
    assert str(e.value) == ("Cell.set_value_integer() got an unexpected keyword "
                            "argument 'val'")


def test_class_is_not_instantiable_or_subclassable():
    with pytest.raises(TypeError):
        Cell()
    with pytest.raises(TypeError):
        type("X", (Cell,), {})
    assert Cell.__module__ == "quorvel" and Cell.__doc__ is None


def test_two_views_share_one_cell(sheet):
    a = sheet.cell(1, 1)
    b = sheet.cell(1, 1)
    assert a is not b and a != b
    a.value = "x"
    assert b.value == "x"
    a.style = "s1"
    assert b.style == "s1"


def test_change_shows_in_json():
    book = Book()
    sheet = book.add_sheet("S")
    c = sheet.cell(1, 1, "x")
    before = book.to_json()
    c.value = "changed through the cell"
    after = book.to_json()
    assert "changed through the cell" in after and after != before


def test_cell_outlives_its_sheet():
    c = Book().add_sheet("S").cell(2, 2, "v")
    assert (c.value, c.letter) == ("v", "B2")
    c.value = "w"
    assert c.value == "w"
