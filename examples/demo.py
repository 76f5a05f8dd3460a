"""A small tour of quorvel from Python.

Builds a workbook with a price list, prints its cells and its JSON
text, then (when the submodule quorvel.readable is there) builds a read-only
Finder from plain dicts and searches it with a regular expression.

Run it against a built extension: PYTHONPATH=$(scripts/stage.sh) python3
examples/demo.py
"""

import json

import quorvel


def build_book():
    book = quorvel.Book()
    sheet = book.add_sheet("Prices")
    rows = [
        ("Fruit", "Price", "Fresh"),
        ("apple", "1.25", "TRUE"),
        ("apricot", "3", "FALSE"),
        ("banana", "0.5", "TRUE"),
    ]
    for row, texts in enumerate(rows, start=1):
        for col, text in enumerate(texts, start=1):
            sheet.cell(row, col, text)
    sheet.add_comment(2, 2, "per kilogram", "demo")
    sheet.cell(6, 1, "Updated")
    sheet.cell(6, 2, "2024-01-31 12:00:00")
    sheet.add_merge_cells(6, 6, 2, 3)
    sheet.set_height_row(1, 28.5)
    book.add_sheet("Notes", "hidden")
    return book


def show_book(book):
    print(repr(book))
    sheet = book.get_sheet_name("Prices")
    # Values are parsed from the texts: numbers, booleans, a date and time.
    for cell in sheet.cells:
        print(f"  {cell.letter:<3} {cell.value!r:<23} data_type={cell.data_type}")
    print("JSON text:")
    print(book.to_json())
    print("as a dict, first sheet's keys:", list(book.to_dict()["sheets"][0]))


def finder_demo():
    def cell(row, column, value):
        return {"row": row, "column": column, "value": value, "formula": None,
                "data_type": "s", "style_id": None}

    finder = quorvel.readable.Finder([{
        "name": "Data",
        "sheet_state": "visible",
        "merge_cells": [],
        "cells": [cell(1, 1, "apple"), cell(2, 1, "Apricot"),
                  cell(3, 1, "pineapple"), cell(4, 1, "APPLE pie")],
    }])
    found = finder.find_sheet_by_name("Data").find_cells_by_regex("^app")
    # Searches return matches in no fixed order: sort them for the print.
    found.sort(key=lambda c: (c.row, c.column))
    print("Finder: cells of Data matching ^app (case-insensitive):")
    for c in found:
        print(f"  {c.letter} {json.dumps(c.value)}")


def main():
    print(f"quorvel {quorvel.__version__}")
    show_book(build_book())
    if hasattr(quorvel, "readable") and hasattr(quorvel.readable, "Finder"):
        finder_demo()
    else:
        print("(quorvel.readable.Finder is not available in this build)")


if __name__ == "__main__":
    main()
