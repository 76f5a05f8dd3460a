import pathlib
import subprocess
import sys
import textwrap
import tomllib

import pytest

import quorvel
from quorvel import _quorvel


EXPECTED_ALL_ORDER = [
    "__version__", "Service", "Book", "Sheet", "Cell", "Comment", "version",
    "column_number_to_letter", "get_letter_coordinate", "DEFAULT_ROW_HEIGHT",
    "DEFAULT_COLUMN_WIDTH", "readable",
]


def test_all_lists_the_added_names_in_start_up_order():
    assert _quorvel.__all__ == EXPECTED_ALL_ORDER
    assert quorvel.__all__ == _quorvel.__all__
    for name in EXPECTED_ALL_ORDER:
        assert getattr(quorvel, name) is getattr(_quorvel, name)


def test_module_texts_and_constants():
    # The build takes the version text from pyproject.toml.
    pyproject = pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml"
    with open(pyproject, "rb") as f:
        version = tomllib.load(f)["project"]["version"]
    assert _quorvel.__doc__ == ""
    assert _quorvel.__version__ == version
    assert _quorvel.version() == version == quorvel.__version__
    assert type(_quorvel.DEFAULT_ROW_HEIGHT) is float
    assert _quorvel.DEFAULT_ROW_HEIGHT == 20.0
    assert type(_quorvel.DEFAULT_COLUMN_WIDTH) is float
    assert _quorvel.DEFAULT_COLUMN_WIDTH == 22.5


def test_functions_are_bound_to_the_module():
    for f in (_quorvel.version, _quorvel.column_number_to_letter,
              _quorvel.get_letter_coordinate):
        assert f.__self__ is _quorvel
        assert f.__module__ == _quorvel.__name__


def test_version_takes_no_arguments():
    with pytest.raises(TypeError):
        _quorvel.version(1)


def test_readable_submodule_is_registered():
    readable = _quorvel.readable
    assert readable.__name__ == "readable"
    assert readable.__doc__ is None
    assert sys.modules["quorvel.readable"] is readable
    import quorvel.readable as imported
    assert imported is readable
    from quorvel import readable as again
    assert again is readable


def test_reimport_gives_the_same_module_without_running_the_body():
    code = textwrap.dedent("""
        import importlib, sys
        import quorvel._quorvel as first
        first.marker = "kept"
        first.DEFAULT_ROW_HEIGHT = 1.0
        del sys.modules["quorvel._quorvel"]
        del sys.modules["quorvel.readable"]
        second = importlib.import_module("quorvel._quorvel")
        assert second is first, (second, first)
        assert second.marker == "kept"
        assert second.DEFAULT_ROW_HEIGHT == 1.0
        # The sheets keep their own default, whatever the attribute says.
        book = second.Book()
        assert book.add_sheet("s").get_height_by_row(1) == 20.0
        assert '"default_height":20.0' in book.to_json()
        assert second.__all__.count("Book") == 1
        print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True,
                         text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def _interpreters_module():
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            return __import__(name)
        except ImportError:
            continue
    return None


SUB_SCRIPT = """\
try:
    import quorvel._quorvel
    print("LOADED")
except ImportError as e:
    print("REFUSED", e)
"""

SUB_DRIVER = """\
import sys
import quorvel._quorvel
try:
    import _interpreters as interp
except ImportError:
    import _xxsubinterpreters as interp
iid = interp.create()
try:
    run = getattr(interp, "run_string", None) or interp.exec
    run(iid, sys.argv[1])
finally:
    interp.destroy(iid)
"""


@pytest.mark.skipif(_interpreters_module() is None,
                    reason="no private sub-interpreter module")
def test_sub_interpreter_import_is_refused():
    # 3.11 reaches our own refusal; 3.12+ refuse single-phase modules in
    # isolated sub-interpreters before our entry runs.
    out = subprocess.run([sys.executable, "-c", SUB_DRIVER, SUB_SCRIPT],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert "REFUSED" in out.stdout, out.stdout + out.stderr
    assert "LOADED" not in out.stdout
    if sys.version_info < (3, 12):
        assert "sub-interpreters are not supported" in out.stdout


LEGACY_DRIVER = """\
import sys
import quorvel._quorvel
try:
    import _interpreters as interp
    iid = interp.create("legacy")
    run = interp.exec
except ImportError:
    import _xxsubinterpreters as interp
    try:
        iid = interp.create(isolated=False)
    except TypeError:
        iid = interp.create()
    run = interp.run_string
try:
    run(iid, sys.argv[1])
finally:
    interp.destroy(iid)
"""


@pytest.mark.skipif(_interpreters_module() is None,
                    reason="no private sub-interpreter module")
def test_legacy_sub_interpreter_meets_our_refusal():
    # A sub-interpreter that shares the main one's settings lets CPython run
    # the entry, which then refuses the second interpreter itself.
    out = subprocess.run([sys.executable, "-c", LEGACY_DRIVER, SUB_SCRIPT],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert "REFUSED" in out.stdout, out.stdout + out.stderr
    assert "sub-interpreters are not supported" in out.stdout


@pytest.mark.parametrize("col, letters", [
    (0, ""), (1, "A"), (26, "Z"), (27, "AA"), (16384, "XFD"), (65535, "CRXO"),
    (True, "A"),
])
def test_column_number_to_letter(col, letters):
    assert _quorvel.column_number_to_letter(col) == letters
    assert _quorvel.column_number_to_letter(col=col) == letters


@pytest.mark.parametrize("args, kwargs, text", [
    ((3, 2), {}, "B3"),
    ((), {"col": 2, "row": 3}, "B3"),
    ((7, 0), {}, "7"),
    ((0, 0), {}, "0"),
    ((4294967295, 702), {}, "ZZ4294967295"),
])
def test_get_letter_coordinate(args, kwargs, text):
    assert _quorvel.get_letter_coordinate(*args, **kwargs) == text


OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize("call, exc, text", [
    (lambda m: m.column_number_to_letter(65536), OverflowError, OUT_OF_RANGE),
    (lambda m: m.column_number_to_letter(-1), OverflowError, OUT_OF_RANGE),
    (lambda m: m.column_number_to_letter(1.0), TypeError, "argument 'col': "),
    (lambda m: m.column_number_to_letter("A"), TypeError, "argument 'col': "),
    (lambda m: m.get_letter_coordinate(4294967296, 1), OverflowError,
     OUT_OF_RANGE),
    (lambda m: m.get_letter_coordinate(1.5, 1), TypeError, "argument 'row': "),
    (lambda m: m.get_letter_coordinate(3), TypeError,
     "get_letter_coordinate() missing 1 required positional argument: 'col'"),
    (lambda m: m.get_letter_coordinate(), TypeError,
     "get_letter_coordinate() missing 2 required positional arguments: "
     "'row' and 'col'"),
    (lambda m: m.get_letter_coordinate(1, 2, 3), TypeError,
     "get_letter_coordinate() takes 2 positional arguments but 3 were given"),
    (lambda m: m.column_number_to_letter(1, col=1), TypeError,
     "column_number_to_letter() got multiple values for argument 'col'"),
    (lambda m: m.column_number_to_letter(column=1), TypeError,
     "column_number_to_letter() got an unexpected keyword argument 'column'"),
])
def test_module_function_errors(call, exc, text):
    with pytest.raises(exc) as info:
        call(_quorvel)
    assert type(info.value) is exc
    assert str(info.value).startswith(text)
    if exc is TypeError and text.startswith("argument"):
        assert str(info.value) != text


def test_negative_row_gets_the_interpreters_overflow_error():
    with pytest.raises(OverflowError) as info:
        _quorvel.get_letter_coordinate(-1, 1)
    assert str(info.value) != OUT_OF_RANGE
    assert not str(info.value).startswith("argument")
