import pytest

from quorvel import Book, Comment


@pytest.fixture
def sheet():
    sheet = Book().add_sheet("S")
    sheet.add_comment(3, 2, "hello", "me")
    return sheet


def test_getters(sheet):
    (c,) = sheet.comments
    assert isinstance(c, Comment)
    assert (c.row, c.column, c.text, c.author) == (3, 2, "hello", "me")
    assert c.coordinate == (3, 2) == (c.row, c.column)
    assert type(c.coordinate) is tuple
    assert c.coordinate is not c.coordinate


def test_comments_keep_insertion_order_and_allow_any_position(sheet):
    sheet.add_comment(9, 9, "", "")
    sheet.add_comment(1, 1, "x", "y")
    assert [c.coordinate for c in sheet.comments] == [(3, 2), (9, 9), (1, 1)]
    assert sheet.comments[1].text == ""


def test_setters_change_the_shared_comment(sheet):
    a = sheet.comments[0]
    b = sheet.comments[0]
    assert a is not b and a != b
    a.text = "new"
    a.author = ""
    assert (b.text, b.author) == ("new", "")


def test_setter_stores_a_str_subclass_as_plain_text(sheet):
    class S(str):
        pass

    c = sheet.comments[0]
    c.text = S("sub")
    assert type(c.text) is str and c.text == "sub"


def test_comments_are_shared_with_a_copied_sheet():
    book = Book()
    src = book.add_sheet("A")
    src.add_comment(1, 1, "t", "a")
    copy = book.copy_sheet(src)
    copy.comments[0].text = "through copy"
    assert src.comments[0].text == "through copy"
    # A comment added later belongs to one sheet only.
    copy.add_comment(2, 2, "only copy", "a")
    assert len(src.comments) == 1


@pytest.mark.parametrize("attr", ["text", "author"])
@pytest.mark.parametrize("value, message", [
    (None, "argument 'val': 'NoneType' object cannot be cast as 'str'"),
    (5, "argument 'val': 'int' object cannot be cast as 'str'"),
])
def test_setters_refuse_non_text(sheet, attr, value, message):
    c = sheet.comments[0]
    before = getattr(c, attr)
    with pytest.raises(TypeError) as info:
        setattr(c, attr, value)
    assert str(info.value) == message
    assert getattr(c, attr) == before


@pytest.mark.parametrize("attr", ["text", "author"])
def test_delete_is_refused(sheet, attr):
    c = sheet.comments[0]
    before = getattr(c, attr)
    with pytest.raises(AttributeError) as info:
        delattr(c, attr)
    assert str(info.value) == "can't delete attribute"
    assert getattr(c, attr) == before


def test_surrogates_are_refused_without_prefix(sheet):
    c = sheet.comments[0]
    with pytest.raises(UnicodeEncodeError):
        c.text = "\udc80"
    assert c.text == "hello"


@pytest.mark.parametrize("attr", ["row", "column", "coordinate"])
def test_read_only_attributes(sheet, attr):
    c = sheet.comments[0]
    with pytest.raises(AttributeError):
        setattr(c, attr, 1)
    with pytest.raises(AttributeError):
        delattr(c, attr)


def test_no_constructor_no_dict(sheet):
    with pytest.raises(TypeError):
        Comment()
    c = sheet.comments[0]
    with pytest.raises(AttributeError):
        c.other = 1
    assert repr(c).startswith("<quorvel.Comment object at ")


def test_comment_outlives_its_sheet_and_book():
    book = Book()
    sheet = book.add_sheet("S")
    sheet.add_comment(1, 2, "t", "a")
    comment = sheet.comments[0]
    del sheet, book
    comment.text = "kept"
    assert (comment.coordinate, comment.text) == ((1, 2), "kept")
