"""One table of every callable member's text signature, which is both its
__text_signature__ and what inspect.signature reads."""
import inspect

import pytest

from quorvel import _quorvel, readable

BOOK_MEMBERS = {
    "add_sheet": '($self, name, sheet_state="visible")',
    "copy_sheet": "($self, sheet)",
    "get_sheet_index": "($self, idx)",
    "get_sheet_name": "($self, name)",
    "to_json": "($self)",
    "to_dict": "($self)",
}

# The searches Sheet and ReadableSheet share.
SHEET_SEARCHES = {
    "get_value_cell": "($self, row, col)",
    "get_cells_by_range":
        "($self, start_row=None, end_row=None, start_col=None, end_col=None)",
    "find_cell_by_str": "($self, value)",
    "find_cells_by_str": "($self, value)",
    "find_cell_by_regex": "($self, regex)",
    "find_cells_by_regex": "($self, regex)",
    "find_cell_by_letter": "($self, letter)",
    "find_cells_range_cols": "($self, start_col, end_col)",
    "find_cells_range_rows": "($self, start_row, end_row)",
    "find_cells_multi_regex": "($self, before_regex, after_regex)",
    "find_cells_between_regex": "($self, before_regex, after_regex)",
    "find_cells_for_cols_by_regex": "($self, regex, row_stop)",
    "find_cells_for_rows_by_regex": "($self, regex, col_stop)",
    "find_value_by_coords": "($self, row, col)",
}

# Owner -> {member name (None: the class itself) -> text signature}.
SIGNATURES = {
    "Book": {None: "()", **BOOK_MEMBERS},
    "Service": {
        None: "(conn_db)",
        **{("_" + n if n.startswith(("add", "copy", "get")) else n): s
           for n, s in BOOK_MEMBERS.items()},
        "_fmt_0": "($self, **kwargs)",
        "summary_0": "($self, sheets, /, **kwargs)",
    },
    "Sheet": {
        None: None,
        "set_sheet_state": "($self, state)",
        "add_merge_cells": "($self, start_row, end_row, start_col, end_col)",
        "add_comment": "($self, row, col, text, author)",
        "cell": "($self, row, col, value=None)",
        "delete_cols": "($self, idx, amount)",
        "delete_rows": "($self, idx, amount)",
        "set_height_row": "($self, row_num, val)",
        "set_hidden_row": "($self, row_num, val)",
        "set_width_column": "($self, col_num, val)",
        "set_hidden_column": "($self, col_num, val)",
        "get_height_by_row": "($self, row_num)",
        "get_hidden_by_row": "($self, row_num)",
        "get_width_by_column": "($self, col_num)",
        "get_hidden_by_column": "($self, col_num)",
        **SHEET_SEARCHES,
    },
    "Cell": {
        None: None,
        "set_value_bool": "($self, value)",
        "set_value_number": "($self, value)",
        "set_value_integer": "($self, value)",
        "set_value_datetime": "($self, value)",
    },
    "Comment": {None: None},
    "Finder": {
        None: "(sheets)",
        "get_sheet_index": "($self, idx)",
        "get_sheets_without_names": "($self, name_list)",
        "get_sheets_with_names": "($self, name_list)",
        "find_sheet_by_name": "($self, name)",
        "find_sheet_by_regex": "($self, pattern)",
    },
    "ReadableSheet": {
        None: None,
        "find_cell_by_coords": "($self, row, col)",
        "find_values_by_col_rows": "($self, col, rows)",
        "find_values_by_row_cols": "($self, row, cols)",
        **SHEET_SEARCHES,
    },
    "ReadableCell": {None: None},
    "quorvel": {
        "version": "()",
        "column_number_to_letter": "(col)",
        "get_letter_coordinate": "(row, col)",
    },
    "readable": {
        "create_finder": "(sheets)",
        "find_cell_by_coords": "(row, col, cells)",
        "find_value_by_coords": "(row, col, cells)",
        "find_cell_by_regex": "(regex, cells)",
        "find_cell_by_str": "(value, cells)",
        "find_cell_by_letter": "(letter, cells)",
        "find_cells_by_regex": "(regex, cells)",
        "find_cells_by_str": "(value, cells)",
        "find_cells_for_rows_by_regex": "(regex, col_stop, cells)",
        "find_cells_for_cols_by_regex": "(regex, row_stop, cells)",
        "find_cells_multi_regex": "(before_regex, after_regex, cells)",
        "find_cells_between_regex": "(before_regex, after_regex, cells)",
        "find_cells_range_rows": "(start_row, end_row, cells)",
        "find_cells_range_cols": "(start_col, end_col, cells)",
        "find_values_by_col_rows": "(col, rows, cells)",
        "find_values_by_row_cols": "(row, cols, cells)",
    },
}

# The docstrings after the signature; every other member has none.
DOCS = {
    ("quorvel", "version"):
        "Returns the version of the underlying vornik library.\n\nReturns\n"
        "-------\nversion : str\n  The version of the underlying vornik "
        "library.\n",
    ("quorvel", "column_number_to_letter"):
        "Преобразование номера колонки в букву.",
    ("quorvel", "get_letter_coordinate"):
        "Преобразование номера колонки в координату.",
}


def owner_object(owner):
    if owner == "quorvel":
        return _quorvel
    if owner == "readable":
        return readable
    return getattr(_quorvel, owner, None) or getattr(readable, owner)


def member(owner, name):
    obj = owner_object(owner)
    return obj if name is None else getattr(obj, name)


def parameters(owner, name):
    """The parameter names of the table's signature, without self."""
    text = SIGNATURES[owner][name].strip("()")
    return [p.split("=")[0] for p in text.split(", ")
            if p and p not in ("$self", "/") and not p.startswith("*")]


def inspect_form(text):
    """What inspect.signature prints for a text signature."""
    parts = text[1:-1].split(", ") if text != "()" else []
    if parts and parts[0] == "$self":
        parts[0] = "self"
        if "/" not in parts:
            parts.insert(1, "/")
    return "(" + ", ".join(p.replace('"', "'") for p in parts) + ")"


ROWS = [(owner, name) for owner, members in SIGNATURES.items()
        for name in members]


@pytest.mark.parametrize("owner, name", ROWS)
def test_signature_and_doc(owner, name):
    obj = member(owner, name)
    text = SIGNATURES[owner][name]
    assert obj.__text_signature__ == text
    if name is None:
        assert obj.__doc__ in (None, "")
        if text is None:
            return
    else:
        assert obj.__doc__ == DOCS.get((owner, name))
    assert str(inspect.signature(obj)) == inspect_form(text)


@pytest.mark.parametrize("owner", sorted(SIGNATURES))
def test_table_lists_every_callable(owner):
    obj = owner_object(owner)
    if isinstance(obj, type):
        found = {n for n, v in vars(obj).items()
                 if not n.startswith("__") and callable(getattr(obj, n))}
    else:
        found = {n for n in obj.__all__ if not isinstance(getattr(obj, n), type)
                 and callable(getattr(obj, n))}
    assert found == set(SIGNATURES[owner]) - {None}
