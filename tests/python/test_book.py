import json

import pytest

from quorvel import Book, Sheet


def test_empty_book():
    book = Book()
    assert book.sheets == []
    assert repr(book) == "Book, sheets: 0"
    assert book.to_json() == '{"sheets":[]}'
    assert book.to_dict() == {"sheets": []}
    assert book.get_sheet_index(0) is None


def test_add_sheet_defaults_and_keywords():
    book = Book()
    a = book.add_sheet("Data")
    b = book.add_sheet("Data", "hidden")
    c = book.add_sheet(name="Other", sheet_state="x")
    d = book.add_sheet("")
    assert isinstance(a, Sheet)
    assert [(s.name, s.sheet_state) for s in (a, b, c, d)] == [
        ("Data", "visible"), ("Data", "hidden"), ("Other", "x"), ("", "visible")]
    assert [s.name for s in book.sheets] == ["Data", "Data", "Other", ""]
    assert repr(book) == "Book, sheets: 4"


@pytest.mark.parametrize("args, message", [
    (("Data", None),
     "argument 'sheet_state': 'NoneType' object cannot be cast as 'str'"),
    ((None,), "argument 'name': 'NoneType' object cannot be cast as 'str'"),
    ((5,), "argument 'name': 'int' object cannot be cast as 'str'"),
])
def test_add_sheet_refuses_non_text(args, message):
    book = Book()
    with pytest.raises(TypeError) as info:
        book.add_sheet(*args)
    assert str(info.value) == message
    assert book.sheets == []


def test_get_sheet_name_is_exact_and_finds_the_first():
    book = Book()
    first = book.add_sheet("Data")
    book.add_sheet("Data", "hidden")
    found = book.get_sheet_name("Data")
    assert found.sheet_state == "visible"
    found.name = "Renamed"
    assert first.name == "Renamed"
    assert book.get_sheet_name("Data").sheet_state == "hidden"
    assert book.get_sheet_name("data") is None
    assert book.get_sheet_name(name="Data ") is None


def test_get_sheet_index():
    book = Book()
    book.add_sheet("A")
    book.add_sheet("B")
    assert book.get_sheet_index(0).name == "A"
    assert book.get_sheet_index(idx=1).name == "B"
    assert book.get_sheet_index(2) is None
    assert book.get_sheet_index(-1) is None
    assert book.get_sheet_index(-(2**31)) is None
    with pytest.raises(OverflowError):
        book.get_sheet_index(2**31)
    with pytest.raises(TypeError) as info:
        book.get_sheet_index("0")
    assert str(info.value).startswith("argument 'idx': ")


def test_copy_sheet_names_and_shares_comments():
    book = Book()
    src = book.add_sheet("A", "hidden")
    book.add_sheet("B")
    src.add_comment(1, 1, "t", "a")
    copy = book.copy_sheet(book.sheets[0])
    assert copy.name == "Sheet 3"
    assert copy.sheet_state == "hidden"
    assert repr(book) == "Book, sheets: 3"
    copy.comments[0].text = "changed"
    assert src.comments[0].text == "changed"
    copy.name = "C"
    assert src.name == "A"


def test_copy_sheet_from_another_book():
    other = Book()
    src = other.add_sheet("X")
    src.add_comment(2, 3, "t", "a")
    book = Book()
    copy = book.copy_sheet(sheet=src)
    assert copy.name == "Sheet 1"
    assert len(other.sheets) == 1
    copy.comments[0].author = "b"
    assert src.comments[0].author == "b"


@pytest.mark.parametrize("value, name", [
    (42, "int"), ("Data", "str"), (None, "NoneType"), (Book(), "Book"),
])
def test_copy_sheet_refuses_non_sheets(value, name):
    book = Book()
    with pytest.raises(TypeError) as info:
        book.copy_sheet(value)
    assert str(info.value) == (
        f"argument 'sheet': '{name}' object cannot be cast as 'Sheet'")
    assert book.sheets == []


def test_sheet_outlives_its_book():
    book = Book()
    sheet = book.add_sheet("A")
    del book
    sheet.name = "still here"
    assert sheet.name == "still here"
    sheet.add_comment(1, 1, "t", "a")
    assert len(sheet.comments) == 1


def test_sheets_are_fresh_views():
    book = Book()
    book.add_sheet("A")
    one, two = book.sheets[0], book.sheets[0]
    assert one is not two
    one.name = "B"
    assert two.name == "B"


def test_to_dict_is_json_loads_of_to_json():
    book = Book()
    book.add_sheet("A")
    book.add_sheet("B", "hidden")
    text = book.to_json()
    assert isinstance(text, str)
    assert book.to_dict() == json.loads(text)
    assert [s["name"] for s in book.to_dict()["sheets"]] == ["A", "B"]


def test_to_dict_uses_the_current_json_loads(monkeypatch):
    calls = []
    real = json.loads

    def fake(text):
        calls.append(text)
        return real(text)

    monkeypatch.setattr(json, "loads", fake)
    assert Book().to_dict() == {"sheets": []}
    assert calls == ['{"sheets":[]}']

    def failing(text):
        raise KeyError("from loads")

    monkeypatch.setattr(json, "loads", failing)
    with pytest.raises(KeyError):
        Book().to_dict()


def test_to_dict_holds_no_lock_while_json_loads_runs(monkeypatch):
    # A lock still held here would make the writes below wait for ever.
    book = Book()
    sheet = book.add_sheet("A")
    real = json.loads

    def writing(text):
        book.add_sheet("from loads")
        sheet.name = "renamed"
        sheet.cell(1, 1, "x")
        return real(text)

    monkeypatch.setattr(json, "loads", writing)
    assert [s["name"] for s in book.to_dict()["sheets"]] == ["A"]
    assert repr(book) == "Book, sheets: 2"
    assert [s.name for s in book.sheets] == ["renamed", "from loads"]


def test_no_argument_methods_refuse_arguments():
    with pytest.raises(TypeError):
        Book().to_json(1)
    with pytest.raises(TypeError):
        Book().to_dict(x=1)


def test_threads_share_one_book():
    import threading

    book = Book()
    errors = []

    def work(n):
        try:
            for i in range(200):
                sheet = book.add_sheet(f"{n}-{i}")
                sheet.add_comment(i, n, "t", "a")
                book.copy_sheet(sheet)
                assert repr(book).startswith("Book, sheets: ")
                assert book.get_sheet_name(f"{n}-{i}") is not None
                book.sheets
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert len(book.sheets) == 8 * 200 * 2


def test_sheets_is_read_only():
    book = Book()
    with pytest.raises(AttributeError):
        book.sheets = []
