import gc
import subprocess
import sys
import textwrap
import weakref

import pytest

import quorvel
from quorvel import Book, Service, Sheet


class Connection:
    """Stands in for a database connection; Service must never touch it."""

    def __getattr__(self, name):
        raise AssertionError(f"Service looked at conn_db.{name}")


# SECTION: construction and conn_db

@pytest.mark.parametrize("make", [
    lambda db: Service(db),
    lambda db: Service(conn_db=db),
])
def test_constructor_keeps_conn_db_itself(make):
    db = Connection()
    service = make(db)
    assert service._conn_db is db
    assert service._conn_db is db  # a new reference each time, same object
    assert Service(None)._conn_db is None


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "Service.__new__() missing 1 required positional argument: "
             "'conn_db'"),
    ((1, 2), {}, "Service.__new__() takes 1 positional arguments but 2 were "
                 "given"),
    ((), {"db": 1}, "Service.__new__() got an unexpected keyword argument "
                    "'db'"),
    ((1,), {"conn_db": 2}, "Service.__new__() got multiple values for "
                           "argument 'conn_db'"),
])
def test_constructor_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        Service(*args, **kwargs)
    assert str(info.value) == message


def test_conn_db_is_read_only():
    service = Service(1)
    with pytest.raises(AttributeError):
        service._conn_db = 2
    with pytest.raises(AttributeError):
        del service._conn_db
    assert service._conn_db == 1


def test_conn_db_released_with_the_service():
    class Db:
        pass
    db = Db()
    gone = weakref.ref(db)
    service = Service(db)
    del db
    assert gone() is not None
    del service
    assert gone() is None


def test_class_object():
    assert Service.__module__ == "quorvel"
    assert Service.__qualname__ == "Service"
    assert Service.__text_signature__ == "(conn_db)"
    assert quorvel.__all__[1] == "Service"
    with pytest.raises(AttributeError):
        Service(1).anything = 2  # no instance dictionary on the base class


# SECTION: subclasses

class Monthly(Service):
    def __init__(self, conn_db):
        self.period = "month"
        self.calls = []

    def summary_0(self, sheets, /, **kwargs):
        self.calls.append(("summary", sheets, kwargs))
        return len(sheets)

    def _fmt_0(self, **kwargs):
        return sorted(kwargs)


def test_subclass_with_init_and_attributes():
    db = Connection()
    service = Monthly(db)
    assert type(service) is Monthly
    assert isinstance(service, Service)
    assert service._conn_db is db
    assert service.period == "month"
    service.extra = [1, 2]
    assert service.__dict__ == {"period": "month", "calls": [], "extra": [1, 2]}
    sheet = service._add_sheet("Data")
    assert [s.name for s in service._sheets] == ["Data"]
    # Its own hooks run; the base ones only when asked for explicitly.
    assert service.summary_0([sheet], period="m") == 1
    assert service.calls[0][2] == {"period": "m"}
    assert service._fmt_0(b=1, a=2) == ["a", "b"]
    with pytest.raises(NotImplementedError):
        Service.summary_0(service, [])
    with pytest.raises(NotImplementedError):
        Service._fmt_0(service)


def test_subclass_init_with_more_arguments_needs_new():
    class Plain(Service):
        def __init__(self, conn_db, period):
            self.period = period

    with pytest.raises(TypeError, match=r"^Service\.__new__\(\) takes 1 "):
        Plain("db", "m")

    class WithNew(Service):
        def __new__(cls, conn_db, period):
            return super().__new__(cls, conn_db)

        def __init__(self, conn_db, period):
            self.period = period

    service = WithNew("db", "m")
    assert (type(service), service._conn_db, service.period) == (
        WithNew, "db", "m")


def test_subclass_with_slots_and_weakref():
    class Slotted(Service):
        __slots__ = ("a", "__weakref__")

    service = Slotted(1)
    service.a = [service]  # a cycle through a slot, seen by the collector
    ref = weakref.ref(service)
    del service
    gc.collect()
    assert ref() is None


def test_new_refuses_other_classes():
    with pytest.raises(TypeError):
        Service.__new__(Book, 1)
    with pytest.raises(TypeError):
        object.__new__(Monthly)


# SECTION: representation

def test_repr_names_the_class():
    class Outer:
        class Inner(Service):
            pass

    service = Service(None)
    assert repr(service) == "Service, sheets: 0"
    service._add_sheet("a")
    service._add_sheet("b")
    assert repr(service) == "Service, sheets: 2"
    monthly = Monthly(None)
    monthly._add_sheet("a")
    monthly._add_sheet("a")
    assert repr(monthly) == "Monthly, sheets: 2"
    assert repr(Outer.Inner(None)) == (
        "test_repr_names_the_class.<locals>.Outer.Inner, sheets: 0")


def test_repr_follows_a_changed_qualname():
    class Renamed(Service):
        pass

    Renamed.__qualname__ = "Other.Name"
    assert repr(Renamed(0)) == "Other.Name, sheets: 0"


# SECTION: the workbook members

def test_workbook_members_match_book():
    service, book = Service(None), Book()
    for owner, add in ((service, service._add_sheet), (book, book.add_sheet)):
        add("Data")
        add("Data", "hidden")
        add(name="Other", sheet_state="x")
    assert service.to_json() == book.to_json()
    assert service.to_dict() == book.to_dict()
    assert [(s.name, s.sheet_state) for s in service._sheets] == [
        ("Data", "visible"), ("Data", "hidden"), ("Other", "x")]
    assert service._get_sheet_name("Data").sheet_state == "visible"
    assert service._get_sheet_name("data") is None
    assert service._get_sheet_index(1).sheet_state == "hidden"
    assert service._get_sheet_index(3) is None
    assert service._get_sheet_index(-1) is None


def test_new_service_exports_empty_workbook():
    service = Service(None)
    assert service._sheets == []
    assert service.to_json() == '{"sheets":[]}'
    assert service.to_dict() == {"sheets": []}


def test_sheets_are_live_views():
    service = Service(None)
    service._add_sheet("Data")
    service._sheets[0].name = "Renamed"
    assert service._get_sheet_index(0).name == "Renamed"
    assert service._get_sheet_name("Renamed") is not None


def test_copy_sheet_from_a_book_and_from_services():
    book = Book()
    source = book.add_sheet("Data", "hidden")
    source.add_comment(1, 1, "note", "me")
    service = Monthly(None)
    copy = service._copy_sheet(source)
    assert isinstance(copy, Sheet)
    assert (copy.name, copy.sheet_state) == ("Sheet 1", "hidden")
    assert [s.name for s in book.sheets] == ["Data"]
    # A sheet of a subclass's own workbook is accepted as a source too, by
    # the service itself and by another one.
    again = service._copy_sheet(sheet=service._sheets[0])
    assert again.name == "Sheet 2"
    other = Service(None)._copy_sheet(again)
    assert other.name == "Sheet 1"
    # Comments are shared with the source.
    assert [c.text for c in other.comments] == ["note"]
    assert book.copy_sheet(service._sheets[1]).name == "Sheet 2"


@pytest.mark.parametrize("call, message", [
    (lambda s: s._add_sheet(None),
     "argument 'name': 'NoneType' object cannot be cast as 'str'"),
    (lambda s: s._add_sheet("a", None),
     "argument 'sheet_state': 'NoneType' object cannot be cast as 'str'"),
    (lambda s: s._copy_sheet("Data"),
     "argument 'sheet': 'str' object cannot be cast as 'Sheet'"),
    (lambda s: s._copy_sheet(s),
     "argument 'sheet': 'Service' object cannot be cast as 'Sheet'"),
    (lambda s: s._get_sheet_name(1),
     "argument 'name': 'int' object cannot be cast as 'str'"),
    (lambda s: s._add_sheet(),
     "Service._add_sheet() missing 1 required positional argument: 'name'"),
    (lambda s: s._add_sheet("a", title="b"),
     "Service._add_sheet() got an unexpected keyword argument 'title'"),
    (lambda s: s._get_sheet_index(),
     "Service._get_sheet_index() missing 1 required positional argument: "
     "'idx'"),
])
def test_workbook_member_errors(call, message):
    service = Service(None)
    with pytest.raises(TypeError) as info:
        call(service)
    assert str(info.value) == message
    assert service._sheets == []


def test_get_sheet_index_conversions():
    service = Service(None)
    with pytest.raises(TypeError, match="^argument 'idx': "):
        service._get_sheet_index("0")
    with pytest.raises(OverflowError):
        service._get_sheet_index(2**31)


def test_members_check_self():
    with pytest.raises(TypeError):
        Service.to_json(Book())
    with pytest.raises(TypeError):
        Service._sheets.__get__(Book())
    with pytest.raises(TypeError):
        Book.to_json(Service(None))


# SECTION: hooks

@pytest.mark.parametrize("call", [
    lambda s: s._fmt_0(),
    lambda s: s._fmt_0(a=1, b=2),
    lambda s: s._fmt_0(sheets=[]),
])
def test_fmt_0_not_implemented(call):
    with pytest.raises(NotImplementedError) as info:
        call(Service(None))
    assert str(info.value) == "Method 'fmt_0' is not implemented"


class ListSubclass(list):
    pass


@pytest.mark.parametrize("call", [
    lambda s: s.summary_0([]),
    lambda s: s.summary_0([1, 2], period="m"),
    lambda s: s.summary_0(ListSubclass()),
    lambda s: s.summary_0([], sheets=1),  # collected with the other keywords
])
def test_summary_0_not_implemented(call):
    with pytest.raises(NotImplementedError) as info:
        call(Service(None))
    assert str(info.value) == "Method 'summary_0' is not implemented"


@pytest.mark.parametrize("call, message", [
    (lambda s: s._fmt_0(1),
     "Service._fmt_0() takes 0 positional arguments but 1 was given"),
    (lambda s: s.summary_0((1,)),
     "argument 'sheets': 'tuple' object cannot be cast as 'list'"),
    (lambda s: s.summary_0(None),
     "argument 'sheets': 'NoneType' object cannot be cast as 'list'"),
    (lambda s: s.summary_0(),
     "Service.summary_0() missing 1 required positional argument: 'sheets'"),
    (lambda s: s.summary_0(sheets=[]),
     "Service.summary_0() missing 1 required positional argument: 'sheets'"),
    (lambda s: s.summary_0([], []),
     "Service.summary_0() takes 1 positional arguments but 2 were given"),
])
def test_hook_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call(Service(None))
    assert str(info.value) == message


def test_hooks_check_self():
    with pytest.raises(TypeError):
        Service._fmt_0(Book())
    with pytest.raises(TypeError):
        Service.summary_0(Book(), [])


# SECTION: lifetime and cycles

CYCLES = """
import gc
import quorvel

class Holder:
    pass

class Sub(quorvel.Service):
    def __init__(self, conn_db):
        self.me = self
        self.conn = conn_db

for _ in range(200):
    holder = Holder()
    service = Sub(holder)
    holder.service = service          # holder -> service -> holder (hidden)
    service._add_sheet("a").add_comment(1, 1, "t", "a")
    plain = quorvel.Service(None)
    plain_holder = Holder()
    plain_holder.service = quorvel.Service(plain_holder)
    del holder, service, plain, plain_holder
    gc.collect()

# Dropped inside a collection that runs its finalizers.
class Noisy:
    def __del__(self):
        Sub(self)
        quorvel.Service(self)
noisy = Noisy()
noisy.service = Sub(noisy)
del noisy
gc.collect()

# A finalizer that brings the object back once; it dies for good later.
saved = []
class Phoenix(quorvel.Service):
    def __del__(self):
        if not saved:
            saved.append(self)
p = Phoenix(Holder())
p._add_sheet("kept")
del p
assert saved[0]._sheets[0].name == "kept"
saved.append(None)
del saved[0]
gc.collect()

# A Python mixin before the base.
class Mixin:
    def hello(self):
        return self._conn_db
class Mixed(Mixin, quorvel.Service):
    pass
assert Mixed(5).hello() == 5

# A chain far deeper than the C stack allows to release recursively.
chain = None
for _ in range(200000):
    chain = quorvel.Service(chain)
del chain
chain = None
for _ in range(100000):
    chain = Sub(chain)
del chain
gc.collect()

# Left alive for interpreter exit.
keep = Sub(None)
keep.cycle = quorvel.Service(keep)
print("done")
"""


def test_cycles_through_conn_db_in_subprocess():
    # A fresh interpreter also checks the teardown at exit.
    result = subprocess.run([sys.executable, "-c", CYCLES],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "done\n"
    assert result.stderr == ""


def test_cycle_through_conn_db_in_process():
    class Sub(Service):
        pass

    class Holder:
        pass

    holder = Holder()
    service = Sub(holder)
    service.me = service
    holder.service = service
    ref = weakref.ref(holder)
    del holder, service
    gc.collect()
    # conn_db is not reported to the collector: the cycle stays alive, whole.
    kept = ref()
    assert kept is not None
    assert kept.service._conn_db is kept
    assert repr(kept.service) == "test_cycle_through_conn_db_in_process." \
        "<locals>.Sub, sheets: 0"
    del kept.service.me, kept.service, kept  # break it by hand
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("member", [
    "add_sheet", "copy_sheet", "get_sheet_index", "get_sheet_name",
])
def test_shared_workbook_members_name_their_class(member):
    # Book and Service share these bodies; each names its own member.
    for obj, name in ((Book(), "Book." + member),
                      (Service(None), "Service._" + member)):
        method = getattr(obj, name.split(".")[1])
        with pytest.raises(TypeError) as info:
            method(1, 2, 3)
        assert str(info.value).startswith(name + "() takes ")
