import pytest

from quorvel import Book, Cell, Sheet

OVERFLOW = "out of range integral type conversion attempted"


@pytest.fixture
def book():
    return Book()


@pytest.fixture
def sheet(book):
    return book.add_sheet("S")


def layout(sheet):
    """Every (row, column) -> value text, checked against each cell's own view."""
    out = {}
    for c in sheet.get_cells_by_range(0, 2**32 - 1, 0, 65535):
        out[(c.row, c.column)] = c.value
    return out


# SECTION: cell()

def test_cell_on_an_empty_sheet(sheet):
    c = sheet.cell(2, 3)
    assert isinstance(c, Cell)
    assert (c.row, c.column, c.value, c.data_type, c.formula) == (2, 3, "", "s", None)
    assert (sheet.max_row, sheet.max_column) == (2, 3)
    assert repr(sheet) == "Sheet (S) cells: 1"


@pytest.mark.parametrize("text, value, data_type", [
    ("42", "42", "n"),
    ("1.5", "1.5", "n"),
    ("TRUE", "true", "b"),
    ("2024-01-31 12:00:00", "2024-01-31 12:00:00", "d"),
    ("abc", "abc", "s"),
    ("", "", "s"),
])
def test_cell_with_a_value(sheet, text, value, data_type):
    c = sheet.cell(1, 1, text)
    assert (c.value, c.data_type) == (value, data_type)
    # Giving the value to an existing cell gives the same result.
    sheet.cell(2, 2, "old").formula = "=X"
    c = sheet.cell(2, 2, value=text)
    assert (c.value, c.data_type, c.formula) == (value, data_type, None)


@pytest.mark.parametrize("args", [(), (None,)])
def test_cell_without_value_keeps_value_and_resets_type(sheet, args):
    sheet.cell(2, 3, "42")
    c = sheet.cell(2, 3, *args)
    assert (c.value, c.data_type, c.is_value_integer) == ("42", "s", True)


def test_cell_without_value_keeps_a_formula(sheet):
    c = sheet.cell(1, 1, "5")
    c.formula = "=A2"
    sheet.cell(1, 1)
    assert (c.formula, c.data_type, c.value) == ("=A2", "f", "5")
    sheet.cell(1, 1, "7")
    assert (c.formula, c.data_type) == (None, "n")


def test_cell_returns_new_views_of_one_cell(sheet):
    a, b = sheet.cell(1, 1), sheet.cell(1, 1)
    assert a is not b and a != b
    a.value = "x"
    assert b.value == "x"
    assert repr(sheet) == "Sheet (S) cells: 1"


def test_cell_at_zero_and_limits(sheet):
    assert sheet.cell(0, 0).letter == "0"
    sheet.cell(4294967295, 65535)
    assert (sheet.max_row, sheet.max_column) == (4294967295, 65535)


@pytest.mark.parametrize("args, exc, message", [
    ((1, 65536), OverflowError, OVERFLOW),
    ((1, -1), OverflowError, OVERFLOW),
    ((4294967296, 1), OverflowError, OVERFLOW),
    ((-1, 1), OverflowError, None),
    ((1.0, 1), TypeError, "argument 'row': "),
    ((1, 1, 5), TypeError, "argument 'value': 'int' object cannot be cast as 'str'"),
    ((), TypeError, "Sheet.cell() missing 2 required positional arguments: 'row' and 'col'"),
    ((1, 2, "a", "b"), TypeError,
     "Sheet.cell() takes from 2 to 3 positional arguments but 4 were given"),
])
def test_cell_argument_errors_change_nothing(sheet, args, exc, message):
    with pytest.raises(exc) as e:
        sheet.cell(*args)
    if message is not None:
        assert str(e.value).startswith(message)
    assert repr(sheet) == "Sheet (S) cells: 0"


def test_str_subclass_value(sheet):
    class S(str):
        pass

    assert sheet.cell(1, 1, S("7")).value == "7"


# SECTION: max_row, max_column, repr

def test_max_counts_only_cells(sheet):
    sheet.add_merge_cells(1, 10, 1, 10)
    sheet.add_comment(9, 9, "t", "a")
    sheet.set_height_row(50, 1.0)
    sheet.set_width_column(60, 1.0)
    assert (sheet.max_row, sheet.max_column) == (0, 0)
    sheet.cell(0, 7)
    assert (sheet.max_row, sheet.max_column) == (0, 7)
    sheet.cell(3, 1)
    assert (sheet.max_row, sheet.max_column) == (3, 7)


def test_repr_and_name(book, sheet):
    assert repr(sheet) == "Sheet (S) cells: 0"
    other = book.add_sheet("Other")
    sheet.name = "Other"
    assert (sheet.name, other.name) == ("Other", "Other")
    sheet.name = ""
    assert repr(sheet) == "Sheet () cells: 0"
    with pytest.raises(AttributeError) as e:
        del sheet.name
    assert str(e.value) == "can't delete attribute"
    with pytest.raises(TypeError) as e:
        sheet.name = 1
    assert str(e.value) == "argument 'name': 'int' object cannot be cast as 'str'"


@pytest.mark.parametrize("attr", ["sheet_state", "max_row", "max_column",
                                  "merge_cells", "comments"])
def test_read_only_attributes(sheet, attr):
    with pytest.raises(AttributeError):
        setattr(sheet, attr, 1)


def test_class_is_not_instantiable():
    with pytest.raises(TypeError):
        Sheet()


# SECTION: merged ranges

def test_merge_cells_stored_unchanged_in_order(sheet):
    sheet.add_merge_cells(5, 2, 4, 1)
    sheet.add_merge_cells(5, 2, 4, 1)
    sheet.add_merge_cells(start_row=0, end_row=4294967295, start_col=0, end_col=65535)
    ranges = sheet.merge_cells
    assert ranges == [(5, 2, 4, 1), (5, 2, 4, 1), (0, 4294967295, 0, 65535)]
    ranges.append((1, 1, 1, 1))
    assert len(sheet.merge_cells) == 3


@pytest.mark.parametrize("args, exc", [
    ((1, 1, 1, 65536), OverflowError),
    ((1, 1, "a", 1), TypeError),
    ((-1, 1, 1, 1), OverflowError),
])
def test_add_merge_cells_errors(sheet, args, exc):
    with pytest.raises(exc):
        sheet.add_merge_cells(*args)
    assert sheet.merge_cells == []


def test_add_merge_cells_is_exclusive(sheet):
    class Hook:
        def __index__(self):
            return sheet.max_row  # a shared borrow inside the exclusive one

    with pytest.raises(RuntimeError) as e:
        sheet.add_merge_cells(Hook(), 1, 1, 1)
    assert str(e.value) == "Already mutably borrowed"
    assert sheet.merge_cells == []

    class Nested:
        def __index__(self):
            sheet.add_merge_cells(1, 1, 1, 1)
            return 1

    with pytest.raises(RuntimeError) as e:
        sheet.cell(Nested(), 1)
    assert str(e.value) == "Already borrowed"
    assert sheet.merge_cells == [] and repr(sheet) == "Sheet (S) cells: 0"


def test_hook_may_use_another_view_of_the_sheet(book, sheet):
    other = book.sheets[0]

    class Hook:
        def __index__(self):
            other.cell(9, 9, "from hook")
            return 1

    sheet.cell(Hook(), 1, "x")
    assert layout(sheet) == {(9, 9): "from hook", (1, 1): "x"}


# SECTION: delete_cols and delete_rows

@pytest.fixture
def grid(sheet):
    for r in range(1, 5):
        for c in range(1, 5):
            sheet.cell(r, c, f"r{r}c{c}")
    return sheet


def test_delete_cols_moves_cells_left(grid):
    c4 = grid.cell(1, 4)
    c2 = grid.cell(1, 2)
    grid.delete_cols(2, 1)
    assert [c.value for c in grid.cells if c.row == 1] == ["r1c1", "r1c3", "r1c4"]
    assert (c4.column, c4.letter) == (3, "C1")
    assert (c2.column, c2.value) == (2, "r1c2")
    # The dropped cell no longer belongs to the sheet.
    c2.value = "gone"
    assert grid.get_value_cell(1, 2) == "r1c3"
    assert grid.max_column == 3


@pytest.mark.parametrize("method, idx, amount, kept", [
    ("delete_rows", 5, 0, {1, 2, 3, 4}),
    ("delete_rows", 2, 0, {1, 2, 3, 4}),
    ("delete_rows", 2, 2, {1, 4}),
    ("delete_rows", 10, 4294967295, {1, 2, 3, 4}),
    ("delete_rows", 3, 4294967295, {1, 2}),
    ("delete_cols", 3, 65535, {1, 2}),
    ("delete_cols", 1, 4, set()),
    ("delete_cols", 0, 1, {1, 2, 3, 4}),
])
def test_delete_table(grid, method, idx, amount, kept):
    getattr(grid, method)(idx, amount)
    axis = 0 if method == "delete_rows" else 1
    expected = {}
    for r in range(1, 5):
        for c in range(1, 5):
            k = (r, c)[axis]
            if k not in kept:
                continue
            new = k - amount if k > idx else k
            key = (new, c) if axis == 0 else (r, new)
            expected[key] = f"r{r}c{c}"
    assert layout(grid) == expected


def test_delete_leaves_records_merges_and_comments(grid):
    grid.set_height_row(10, 33.0)
    grid.add_merge_cells(2, 3, 2, 3)
    grid.add_comment(4, 4, "t", "a")
    grid.delete_rows(1, 5)
    grid.delete_cols(1, 2)
    assert grid.get_height_by_row(10) == 33.0
    assert grid.merge_cells == [(2, 3, 2, 3)]
    assert grid.comments[0].coordinate == (4, 4)
    assert repr(grid) == "Sheet (S) cells: 0"


def test_delete_in_a_copy_changes_only_its_keys(book, grid):
    copy = book.copy_sheet(grid)
    copy.delete_rows(1, 1)
    assert grid.get_value_cell(2, 1) == "r2c1"
    assert copy.get_value_cell(1, 1) == "r2c1"
    # The shared cell shows its new coordinate in both sheets.
    assert grid.find_cell_by_str("r2c1").row == 1


@pytest.mark.parametrize("method, args, exc, message", [
    ("delete_cols", (1, 65536), OverflowError, OVERFLOW),
    ("delete_rows", (1, 4294967296), OverflowError, OVERFLOW),
    ("delete_rows", (1.0, 1), TypeError, "argument 'idx': "),
    ("delete_cols", (1,), TypeError,
     "Sheet.delete_cols() missing 1 required positional argument: 'amount'"),
])
def test_delete_errors_change_nothing(grid, method, args, exc, message):
    with pytest.raises(exc) as e:
        getattr(grid, method)(*args)
    assert str(e.value).startswith(message)
    assert len(layout(grid)) == 16


# SECTION: row and column records

def test_row_records(sheet):
    assert sheet.get_height_by_row(7) == 20.0
    assert sheet.get_hidden_by_row(7) is False
    sheet.set_hidden_row(7, True)
    assert (sheet.get_height_by_row(7), sheet.get_hidden_by_row(7)) == (20.0, True)
    sheet.set_height_row(7, 35.5)
    assert (sheet.get_height_by_row(7), sheet.get_hidden_by_row(7)) == (35.5, True)
    sheet.set_height_row(row_num=1, val=30)
    assert sheet.get_height_by_row(1) == 30.0 and type(sheet.get_height_by_row(1)) is float
    assert sheet.get_hidden_by_row(1) is False


def test_column_records(sheet):
    assert (sheet.get_width_by_column(2), sheet.get_hidden_by_column(2)) == (22.5, False)
    sheet.set_width_column(2, -1.0)
    assert sheet.get_width_by_column(2) == -1.0
    sheet.set_hidden_column(2, True)
    sheet.set_width_column(0, float("inf"))
    assert (sheet.get_width_by_column(2), sheet.get_hidden_by_column(2)) == (-1.0, True)
    assert sheet.get_width_by_column(0) == float("inf")
    sheet.set_height_row(3, float("nan"))
    assert sheet.get_height_by_row(3) != sheet.get_height_by_row(3)


@pytest.mark.parametrize("method, args, exc, message", [
    ("set_hidden_row", (1, 1), TypeError,
     "argument 'val': 'int' object cannot be cast as 'bool'"),
    ("set_hidden_column", (1, None), TypeError, "argument 'val': "),
    ("set_height_row", (1, "3"), TypeError, "argument 'val': "),
    ("set_width_column", (65536, 1.0), OverflowError, OVERFLOW),
    ("get_height_by_row", (-1,), OverflowError, None),
    ("get_width_by_column", (), TypeError,
     "Sheet.get_width_by_column() missing 1 required positional argument: 'col_num'"),
])
def test_record_errors(sheet, method, args, exc, message):
    with pytest.raises(exc) as e:
        getattr(sheet, method)(*args)
    if message is not None:
        assert str(e.value).startswith(message)
    assert sheet.get_height_by_row(1) == 20.0
    assert sheet.get_hidden_by_row(1) is False


def test_getters_have_no_doc():
    assert Sheet.max_row.__doc__ is None
