"""The binding as users meet it: classes, the argument parser, the
conversions and their errors, the argument-name prefix and the borrow flag."""
import weakref

import pytest

from quorvel import Book, Cell, Comment, Sheet

OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.fixture
def sheet():
    return Book().add_sheet("S")


# SECTION: classes

@pytest.mark.parametrize("cls", [Sheet, Cell, Comment])
def test_classes_without_constructor_refuse_instantiation(cls):
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("cls", [Book, Sheet, Cell, Comment])
def test_classes_are_final(cls):
    with pytest.raises(TypeError):
        type("X", (cls,), {})


@pytest.mark.parametrize("cls", [Book, Sheet, Cell, Comment])
def test_class_names_and_module(cls):
    assert cls.__module__ == "quorvel"
    assert cls.__qualname__ == cls.__name__


def test_objects_have_no_dict_and_no_weakrefs():
    book = Book()
    with pytest.raises(AttributeError):
        book.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(book)


def test_class_docs():
    assert Book.__doc__ is None or Book.__doc__ == ""
    assert Sheet.__doc__ is None
    assert Comment.__doc__ is None


def test_views_are_new_objects_on_one_native_sheet():
    book = Book()
    book.add_sheet("A")
    a, b = book.sheets[0], book.sheets[0]
    assert a is not b
    assert a != b
    a.name = "renamed"
    assert b.name == "renamed"


def test_member_docs():
    assert Book.add_sheet.__doc__ is None
    assert Book.sheets.__doc__ is None


# SECTION: the argument parser

@pytest.mark.parametrize("call, text", [
    (lambda b, s: b.add_sheet(),
     "Book.add_sheet() missing 1 required positional argument: 'name'"),
    (lambda b, s: b.add_sheet("a", "b", "c"),
     "Book.add_sheet() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda b, s: b.add_sheet("a", name="b"),
     "Book.add_sheet() got multiple values for argument 'name'"),
    (lambda b, s: b.add_sheet(title="a"),
     "Book.add_sheet() got an unexpected keyword argument 'title'"),
    (lambda b, s: b.add_sheet(Name="a"),
     "Book.add_sheet() got an unexpected keyword argument 'Name'"),
    # The parser runs before any conversion and reports the first failure.
    (lambda b, s: b.add_sheet(name=1, title="a"),
     "Book.add_sheet() got an unexpected keyword argument 'title'"),
    (lambda b, s: b.add_sheet(1, 2, 3, title="a"),
     "Book.add_sheet() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda b, s: b.add_sheet(sheet_state="x", title="a"),
     "Book.add_sheet() got an unexpected keyword argument 'title'"),
    (lambda b, s: b.copy_sheet(s, s),
     "Book.copy_sheet() takes 1 positional arguments but 2 were given"),
    (lambda b, s: b.get_sheet_index(),
     "Book.get_sheet_index() missing 1 required positional argument: 'idx'"),
    (lambda b, s: s.add_comment(),
     "Sheet.add_comment() missing 4 required positional arguments: "
     "'row', 'col', 'text', and 'author'"),
    (lambda b, s: s.add_comment(1, 2),
     "Sheet.add_comment() missing 2 required positional arguments: "
     "'text' and 'author'"),
    (lambda b, s: s.add_comment(1, 2, 3, 4, 5),
     "Sheet.add_comment() takes 4 positional arguments but 5 were given"),
    (lambda b, s: s.set_sheet_state(1, 2),
     "Sheet.set_sheet_state() takes 1 positional arguments but 2 were given"),
    (lambda b, s: Book(1),
     "Book.__new__() takes 0 positional arguments but 1 was given"),
    (lambda b, s: Book(x=1),
     "Book.__new__() got an unexpected keyword argument 'x'"),
])
def test_parser_messages(call, text):
    book = Book()
    sheet = book.add_sheet("S")
    with pytest.raises(TypeError) as info:
        call(book, sheet)
    assert str(info.value) == text
    assert len(book.sheets) == 1
    assert sheet.comments == []


def test_keywords_in_any_order(sheet):
    sheet.add_comment(author="me", text="t", col=2, row=3)
    (c,) = sheet.comments
    assert (c.row, c.column, c.text, c.author) == (3, 2, "t", "me")


# SECTION: conversions

class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def _big_ints():
    np = pytest.importorskip("numpy")
    return np


@pytest.mark.parametrize("row, col, expected", [
    (0, 0, (0, 0)),
    (4294967295, 65535, (4294967295, 65535)),
    (True, False, (1, 0)),
    (Index(7), Index(8), (7, 8)),
])
def test_row_and_column_accepted(sheet, row, col, expected):
    sheet.add_comment(row, col, "t", "a")
    assert sheet.comments[-1].coordinate == expected


def test_numpy_integers_accepted(sheet):
    np = _big_ints()
    sheet.add_comment(np.uint32(5), np.int16(6), "t", "a")
    sheet.add_comment(np.int64(4294967295), np.uint64(65535), "t", "a")
    assert [c.coordinate for c in sheet.comments] == [(5, 6),
                                                       (4294967295, 65535)]


@pytest.mark.parametrize("row, col, exc, text", [
    (4294967296, 1, OverflowError, OUT_OF_RANGE),
    (2**64 - 1, 1, OverflowError, OUT_OF_RANGE),
    (Index(2**32), 1, OverflowError, OUT_OF_RANGE),
    (1, 65536, OverflowError, OUT_OF_RANGE),
    (1, -1, OverflowError, OUT_OF_RANGE),
    (1, -(2**31), OverflowError, OUT_OF_RANGE),
    (1, 2**31 - 1, OverflowError, OUT_OF_RANGE),
    (2.0, 1, TypeError, "argument 'row': "),
    ("1", 1, TypeError, "argument 'row': "),
    (None, 1, TypeError, "argument 'row': "),
    (1, 1.0, TypeError, "argument 'col': "),
    (1, "A", TypeError, "argument 'col': "),
])
def test_row_and_column_errors(sheet, row, col, exc, text):
    with pytest.raises(exc) as info:
        sheet.add_comment(row, col, "t", "a")
    assert type(info.value) is exc
    if exc is OverflowError:
        assert str(info.value) == text
    else:
        assert str(info.value).startswith(text)
        assert len(str(info.value)) > len(text)
    assert sheet.comments == []


@pytest.mark.parametrize("row, col", [
    (-1, 1),          # negative row
    (2**64, 1),       # beyond unsigned 64-bit
    (Index(-1), 1),
    (1, 2**40),       # beyond signed 32-bit
    (1, -(2**31) - 1),
])
def test_interpreter_overflow_errors_pass_unchanged(sheet, row, col):
    with pytest.raises(OverflowError) as info:
        sheet.add_comment(row, col, "t", "a")
    assert str(info.value) != OUT_OF_RANGE
    assert not str(info.value).startswith("argument")


@pytest.mark.parametrize("text, author, message", [
    (None, "a", "argument 'text': 'NoneType' object cannot be cast as 'str'"),
    ("t", 5, "argument 'author': 'int' object cannot be cast as 'str'"),
    (b"t", "a", "argument 'text': 'bytes' object cannot be cast as 'str'"),
    ("t", ("a",), "argument 'author': 'tuple' object cannot be cast as 'str'"),
    ("t", Book(), "argument 'author': 'Book' object cannot be cast as 'str'"),
])
def test_text_cast_errors(sheet, text, author, message):
    with pytest.raises(TypeError) as info:
        sheet.add_comment(1, 1, text, author)
    assert str(info.value) == message


def test_text_accepts_str_subclass_and_refuses_surrogates(sheet):
    class S(str):
        def __str__(self):
            return "not this"

    sheet.add_comment(1, 1, S("plain"), "ä€𝄞")
    c = sheet.comments[0]
    assert type(c.text) is str and c.text == "plain"
    assert c.author == "ä€𝄞"
    with pytest.raises(UnicodeEncodeError):
        sheet.add_comment(1, 1, "\ud800", "a")
    assert len(sheet.comments) == 1


@pytest.mark.parametrize("idx, exc", [
    (2**31, OverflowError),
    (-(2**31) - 1, OverflowError),
    ("0", TypeError),
    (0.0, TypeError),
])
def test_signed_32_bit_errors(idx, exc):
    book = Book()
    with pytest.raises(exc) as info:
        book.get_sheet_index(idx)
    if exc is TypeError:
        assert str(info.value).startswith("argument 'idx': ")
    else:
        assert not str(info.value).startswith("argument")


def _numpy_named(name, **members):
    """A class that names itself numpy's bool scalar, as numpy 1 or 2 does."""
    return type(name, (), {"__module__": "numpy", **members})


@pytest.mark.parametrize("make, hidden", [
    (lambda: _numpy_named("bool_", __bool__=lambda self: True)(), True),
    (lambda: _numpy_named("bool", __bool__=lambda self: False)(), False),
])
def test_bool_accepts_classes_named_as_numpy_bool(sheet, make, hidden):
    sheet.set_hidden_row(1, make())
    assert sheet.get_hidden_by_row(1) is hidden


def test_real_numpy_bool_accepted(sheet):
    np = pytest.importorskip("numpy")
    sheet.set_hidden_row(1, np.bool_(True))
    sheet.set_hidden_column(1, np.bool_(False))
    assert sheet.get_hidden_by_row(1) is True
    assert sheet.get_hidden_by_column(1) is False


def test_bool_errors_of_numpy_named_classes(sheet):
    no_truth = _numpy_named("bool_")
    with pytest.raises(TypeError) as info:
        sheet.set_hidden_row(1, no_truth())
    assert str(info.value) == ("argument 'val': object of type "
                               "'<class 'numpy.bool_'>' does not define a "
                               "'__bool__' conversion")
    with pytest.raises(ZeroDivisionError):
        sheet.set_hidden_row(1, _numpy_named("bool", __bool__=lambda s: 1 / 0)())
    # The name alone, or the module alone, is not enough.
    for other in (type("bool_", (), {}), _numpy_named("int_")):
        with pytest.raises(TypeError, match="cannot be cast as 'bool'"):
            sheet.set_hidden_row(1, other())
    assert sheet.get_hidden_by_row(1) is False


# SECTION: the argument-name prefix

class Raising:
    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc


def test_prefix_keeps_cause_and_does_not_chain(sheet):
    root = ValueError("root")

    class Hook:
        def __index__(self):
            raise TypeError("bad index") from root

    with pytest.raises(TypeError) as info:
        sheet.add_comment(Hook(), 1, "t", "a")
    err = info.value
    assert type(err) is TypeError
    assert str(err) == "argument 'row': bad index"
    assert err.__cause__ is root
    assert err.__suppress_context__ is True
    assert err.__context__ is None or not isinstance(err.__context__,
                                                     TypeError)


def test_prefix_without_cause_is_not_chained(sheet):
    with pytest.raises(TypeError) as info:
        sheet.add_comment(1, Raising(TypeError("nope")), "t", "a")
    err = info.value
    assert str(err) == "argument 'col': nope"
    assert err.__cause__ is None
    assert err.__context__ is None
    assert err.__suppress_context__ is False


def test_prefix_keeps_the_handled_exception_as_context(sheet):
    try:
        raise KeyError("outer")
    except KeyError as outer:
        with pytest.raises(TypeError) as info:
            sheet.add_comment(1, 1, None, "a")
        assert info.value.__context__ is outer
        assert info.value.__cause__ is None


class MyTypeError(TypeError):
    pass


@pytest.mark.parametrize("exc", [
    MyTypeError("sub"), ValueError("v"), OverflowError("o"), KeyError("k"),
    RuntimeError("r"),
])
def test_other_errors_pass_unchanged(sheet, exc):
    with pytest.raises(type(exc)) as info:
        sheet.add_comment(Raising(exc), 1, "t", "a")
    assert info.value is exc


# SECTION: the borrow flag

def test_shared_borrow_refused_while_converting_under_exclusive(sheet):
    seen = []

    class Hook:
        def __index__(self):
            for read in (lambda: sheet.name, lambda: repr(sheet),
                         lambda: sheet.comments, lambda: sheet.sheet_state,
                         lambda: Book().copy_sheet(sheet)):
                try:
                    read()
                except RuntimeError as e:
                    seen.append(str(e))
            return 1

    sheet.add_comment(Hook(), 1, "t", "a")
    assert seen == ["Already mutably borrowed"] * 5
    assert len(sheet.comments) == 1
    assert sheet.name == "S"  # released again


def test_exclusive_borrow_refused_inside_exclusive(sheet):
    seen = []

    class Hook:
        def __index__(self):
            try:
                sheet.add_comment(2, 2, "inner", "a")
            except RuntimeError as e:
                seen.append(str(e))
            return 1

    sheet.add_comment(Hook(), 1, "outer", "a")
    assert seen == ["Already borrowed"]
    assert [c.text for c in sheet.comments] == ["outer"]


def test_refused_borrow_passes_out_without_prefix(sheet):
    class Hook:
        def __index__(self):
            return len(sheet.name)

    with pytest.raises(RuntimeError) as info:
        sheet.add_comment(Hook(), 1, "t", "a")
    assert str(info.value) == "Already mutably borrowed"
    assert sheet.comments == []
    sheet.add_comment(1, 1, "t", "a")  # the borrow was released
    assert len(sheet.comments) == 1


def test_shared_borrows_overlap():
    book = Book()
    book.add_sheet("A")

    class Hook:
        def __index__(self):
            return len(book.sheets) - 1  # a shared borrow inside a shared one

    assert book.get_sheet_index(Hook()).name == "A"


def test_setter_converts_before_it_borrows(sheet):
    sheet.add_comment(1, 1, "t", "a")
    comment = sheet.comments[0]

    class Text(str):
        pass

    comment.text = Text("x")
    assert comment.text == "x"


def test_objects_release_their_class_reference():
    import gc
    import sys

    book = Book()
    sheet = book.add_sheet("S")
    sheet.add_comment(1, 1, "t", "a")
    gc.collect()
    classes = (Book, Sheet, Comment)
    before = [sys.getrefcount(cls) for cls in classes]
    objects = [(Book(), book.sheets, sheet.comments) for _ in range(100)]
    assert sys.getrefcount(Sheet) > before[1]
    del objects
    gc.collect()
    assert [sys.getrefcount(cls) for cls in classes] == before
