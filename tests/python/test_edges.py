"""The process at its edges: interpreter exit while a thread is inside a
search, worker threads that cannot be started, and small thread stacks.

Each case runs in a child interpreter, so a crash fails the test and not the
runner."""
import os
import subprocess
import sys
import textwrap

import pytest

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
# Set by the target scripts' interpreter wrappers (qemu-user).
EMULATED = os.environ.get("QUORVEL_TEST_UNDER_QEMU") == "1"


def run_child(code, env=None, timeout=120):
    return subprocess.run([sys.executable, "-c", code],
                          capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, **(env or {})))


def assert_clean(result, stdout=None):
    assert result.returncode == 0, result.stderr[-2000:]
    assert "terminate" not in result.stderr
    if stdout is not None:
        assert result.stdout.strip() == stdout, result.stderr[-2000:]


# SECTION: exit while a daemon thread has the interpreter lock released

# Each case: what it needs besides `cells`, and the call its threads repeat.
LOOPS = {
    "function": ("", "R.find_cells_by_regex('x', cells)"),
    "sheet": ("sheet = R.Finder([dict(name='S', sheet_state='visible', "
              "merge_cells=[], cells=cells)]).sheets[0]",
              "sheet.find_cells_by_regex('x')"),
    "finder": ("", "R.create_finder([dict(name='S', sheet_state='visible', "
                   "merge_cells=[], cells=cells)])"),
}


@pytest.mark.parametrize("setup, call", LOOPS.values(), ids=LOOPS.keys())
def test_exit_while_a_daemon_thread_searches(setup, call):
    # The main thread exits as soon as both threads have finished one call
    # and gone on to the next.
    code = f"""
        import threading, quorvel.readable as R
        cells = [dict(row=r, column=1, value="x", formula=None, data_type="s",
                      style_id=None) for r in range(1, 200)]
        {setup}
        def loop(running):
            {call}
            running.set()
            while True:
                {call}
        running = [threading.Event() for _ in range(2)]
        for event in running:
            threading.Thread(target=loop, args=(event,), daemon=True).start()
        for event in running:
            event.wait()
        """
    # The fault showed in most runs, not all; each run is short.
    for _ in range(8):
        assert_clean(run_child(textwrap.dedent(code)))


# SECTION: fork while other threads are inside the module

# The child interpreter forks many times while other threads run module work
# with the interpreter lock released; each forked child uses the object in
# that work and a few more, and exits. A child that waits for ever is killed
# after a timeout and counted.
FORK = textwrap.dedent("""
    import os, sys, threading, time, warnings
    import quorvel, quorvel.readable as R
    warnings.simplefilter("ignore", DeprecationWarning)
    sys.setswitchinterval(1e-6)
    ROWS = 30000
    cells = [dict(row=r, column=1 + r % 7, value="v%d" % r, formula=None,
                  data_type="s", style_id=None) for r in range(1, ROWS + 1)]
    one = cells[:1]
    book = quorvel.Book()
    book.add_sheet("S").cell(2, 3, "x")

    def new_sheet():
        return R.Finder([dict(name="S", sheet_state="visible",
                              merge_cells=[], cells=cells)]).sheets[0]

    def child(sheet):
        ok = sheet.find_cell_by_str("v1").value == "v1"
        ok = ok and len(R.find_cells_by_regex("^v1[0-9]$", cells[:100])) == 10
        ok = ok and '"x"' in book.to_json()
        os._exit(0 if ok else 1)

    def reap(pid):
        end = time.monotonic() + 10
        while time.monotonic() < end:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                code = os.waitstatus_to_exitcode(status)
                return "ok" if code == 0 else "failed"
            time.sleep(0.001)
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        return "hung"

    outcomes = []
    # Forks are slow under the sanitizers: the count is bounded by time too.
    # Past the deadline, forking goes on until one child has come through
    # (for at most a minute more): under a sanitizer a hung child alone
    # takes longer than the deadline to be counted.
    deadline = time.monotonic() + 8

    def out_of_time():
        now = time.monotonic()
        return now > deadline and ("ok" in outcomes or now > deadline + 60)
    """)

FORK_WINDOWS = {
    # The first search of each new read-only sheet builds its search list.
    "first_search": """
        for trial in range(15):
            if out_of_time():
                break
            sheet = new_sheet()
            started = threading.Event()
            def search():
                started.set()
                sheet.find_cell_by_str("none")
            t = threading.Thread(target=search)
            t.start()
            started.wait()
            pid = os.fork()
            if pid == 0:
                child(sheet)
            t.join()
            outcomes.append(reap(pid))
        """,
    # Patterns compiled (with the JIT where there is one) by other threads.
    "compile": """
        sheet = new_sheet()
        stop = False
        def compile_loop(k):
            n = 0
            while not stop:
                n += 1
                R.find_cells_by_regex("(x%d|y%d)+[a-c]{2,4}z?" % (k, n), one)
        threads = [threading.Thread(target=compile_loop, args=(k,))
                   for k in range(4)]
        for t in threads:
            t.start()
        for _ in range(250):
            if out_of_time():
                break
            time.sleep(0.0005)
            pid = os.fork()
            if pid == 0:
                child(sheet)
            outcomes.append(reap(pid))
        stop = True
        for t in threads:
            t.join()
        """,
    # Searches running on the worker pool.
    "pool": """
        sheet = new_sheet()
        sheet.find_cell_by_str("none")
        stop = False
        def search_loop():
            while not stop:
                sheet.find_cells_by_regex("^v9")
                R.find_cells_by_regex("^v8", cells)
        threads = [threading.Thread(target=search_loop) for _ in range(2)]
        for t in threads:
            t.start()
        for _ in range(100):
            if out_of_time():
                break
            time.sleep(0.002)
            pid = os.fork()
            if pid == 0:
                child(sheet)
            outcomes.append(reap(pid))
        stop = True
        for t in threads:
            t.join()
        """,
}


@pytest.mark.skipif(EMULATED, reason="qemu-user's own assertions fail in a "
                    "child forked while other threads run")
@pytest.mark.parametrize("window", FORK_WINDOWS.values(),
                         ids=FORK_WINDOWS.keys())
def test_fork_while_other_threads_work(window):
    result = run_child(FORK + textwrap.dedent(window) + textwrap.dedent("""
        print(outcomes.count("ok"), outcomes.count("failed"),
              outcomes.count("hung"))
        """), timeout=300)
    assert_clean(result)
    ok, failed, hung = result.stdout.split()
    assert int(ok) > 0 and failed == "0"
    # GCC 12's AddressSanitizer does not lock its allocator around fork(): a
    # child forked while another thread is inside malloc may wait for ever on
    # the sanitizer's own lock. The children are still checked for faults.
    if not SANITIZED:
        assert hung == "0"


# SECTION: the first pooled search when worker threads cannot all start

ROWS = 10000
# Every operation that runs on the pool, each printing a short check of its
# result; the values are "v1" .. "v10000" in column 1, rows 1 .. 10000.
POOLED = {
    "function": "len(R.find_cells_by_regex('^v99', cells))",
    "values": "len(R.find_values_by_col_rows(1, list(range(ROWS + 1)), "
              "cells))",
    "finder": "len(R.Finder([sheet_dict]).sheets[0]"
              ".find_cells_by_regex('^v99'))",
    "sheet": "len(sheet.find_cells_by_regex('^v99'))",
    "sorted_cells": "[c.row for c in sheet.cells][:3]",
}
EXPECTED = {
    "function": "111", "values": str(ROWS), "finder": "111", "sheet": "111",
    "sorted_cells": "[1, 2, 3]",
}


@pytest.mark.skipif(SANITIZED, reason="the sanitizer reserves address space")
@pytest.mark.parametrize("head_room_mb", [4, 8, 16, 24, 32, 48, 64])
@pytest.mark.parametrize("op", POOLED, ids=POOLED.keys())
def test_first_pooled_search_under_an_address_space_limit(op, head_room_mb):
    code = f"""
        import resource
        import quorvel, quorvel.readable as R
        ROWS = {ROWS}
        cells = [dict(row=r, column=1, value="v%d" % r, formula=None,
                      data_type="s", style_id=None) for r in range(1, ROWS + 1)]
        sheet_dict = dict(name="S", sheet_state="visible", merge_cells=[],
                          cells=cells)
        sheet = quorvel.Book().add_sheet("S")
        for r in range(ROWS, 0, -1):
            sheet.cell(r, 1, "v%d" % r)

        def used():
            with open("/proc/self/status") as f:
                for line in f:
                    if line.startswith("VmSize:"):
                        return int(line.split()[1]) * 1024

        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS,
                           (used() + ({head_room_mb} << 20), hard))
        try:
            first = {POOLED[op]}
        except MemoryError:
            first = None
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(first)
        print({POOLED[op]})
        """
    result = run_child(textwrap.dedent(code),
                       env={"QUORVEL_NUM_THREADS": "8"})
    assert_clean(result)
    first, later = result.stdout.split("\n")[:2]
    assert first in (EXPECTED[op], "None")
    assert later == EXPECTED[op]


# SECTION: many workers in a small address space, as on a 32-bit board

@pytest.mark.skipif(SANITIZED, reason="the sanitizer reserves address space")
@pytest.mark.parametrize("threads", ["1024", "64"])
def test_many_workers_under_a_3_gib_address_space(threads):
    code = """
        import resource
        resource.setrlimit(resource.RLIMIT_AS,
                           (3 << 30, resource.getrlimit(resource.RLIMIT_AS)[1]))
        import quorvel.readable as R
        cells = [dict(row=r, column=1, value="v%d" % r, formula=None,
                      data_type="s", style_id=None) for r in range(1, 100001)]
        sheet = R.Finder([dict(name="S", sheet_state="visible",
                               merge_cells=[], cells=cells)]).sheets[0]
        found = []
        for i in range(20):
            try:
                found.append(len(sheet.find_cells_by_regex("^v9%d" % (i % 10))))
                found.append(len(R.find_cells_by_regex("^v8", cells[:20000])))
            except MemoryError:
                pass
        print(sorted(set(found)))
        """
    # Workers that could not start later ended the process in some runs.
    for _ in range(3):
        result = run_child(textwrap.dedent(code),
                           env={"QUORVEL_NUM_THREADS": threads})
        assert_clean(result)
        # Every search either found its 1111 cells or raised MemoryError.
        assert result.stdout.strip() in ("[1111]", "[]")


# SECTION: memory given back

@pytest.mark.skipif(SANITIZED, reason="the sanitizer keeps freed memory")
@pytest.mark.skipif(EMULATED, reason="the emulator's translated code counts "
                    "in the resident size")
def test_dropping_a_large_book_gives_its_memory_back():
    code = """
        import gc, os
        from quorvel import Book
        PAGE = os.sysconf("SC_PAGESIZE")
        def resident():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * PAGE
        texts = ["item%d" % i for i in range(1000)]
        def fill(n):
            book = Book()
            sheet = book.add_sheet("S")
            for i in range(n):
                sheet.cell(i // 100 + 1, i % 100 + 1, texts[i % 1000])
            sheet.find_cells_by_regex("^zz")
            return book, resident()
        # The pool, code and caches first, then two large books in turn: the
        # second one's arrays must not stay behind in the heap either.
        fill(20000)
        gc.collect()
        before = resident()
        for _ in range(2):
            book, full = fill(500000)
            del book
            gc.collect()
            print(full - before, resident() - before)
        """
    result = run_child(textwrap.dedent(code))
    assert_clean(result)
    for line in result.stdout.split("\n")[:2]:
        grown, left = map(int, line.split())
        assert grown > 30 << 20
        assert left < 2 << 20, result.stdout


# SECTION: nested value lists on small stacks

def nested_text(depth):
    # The value text of nest(depth) below, built without recursion.
    return "[" * depth + "x, 1]" + ", [], ]" * (depth - 1)


NEST = textwrap.dedent("""
    import sys, threading, quorvel.readable as R
    def nest(depth):
        value = "x, 1"
        for _ in range(depth):
            value = [value, [], None] if isinstance(value, list) else [value]
        return value
    def read(depth):
        cell = dict(row=1, column=1, value=nest(depth), formula=None,
                    data_type="s", style_id=None)
        try:
            print(R.find_cells_by_regex("", [cell])[0].value)
        except RecursionError:
            print("RecursionError")
    """)


# Deeper lists on these stacks are left out: CPython 3.13 itself cannot free
# them there.
@pytest.mark.parametrize("depth, stack_kib", [
    (200, 128), (500, 128), (990, 256), (2000, 256), (3000, 512)])
def test_nested_list_on_a_small_thread_stack(depth, stack_kib):
    result = run_child(NEST + textwrap.dedent(f"""
        threading.stack_size({stack_kib} * 1024)
        t = threading.Thread(target=read, args=({depth},))
        t.start()
        t.join()
        """))
    assert_clean(result)
    expected = nested_text(depth)
    if depth <= 500:
        # Within the default recursion limit: read on every version.
        assert result.stdout.strip() == expected
    else:
        assert result.stdout.strip() in (expected, "RecursionError")


def test_nested_list_beyond_the_stack_with_a_high_recursion_limit():
    result = run_child(NEST + textwrap.dedent("""
        sys.setrecursionlimit(60000)
        read(40000)
        loop = []
        loop.append(loop)
        read_loop = dict(row=1, column=1, value=loop, formula=None,
                         data_type="s", style_id=None)
        try:
            R.find_cells_by_regex("", [read_loop])
        except RecursionError as e:
            print(e)
        """))
    assert_clean(result)
    first, second = result.stdout.split("\n")[:2]
    assert first in (nested_text(40000), "RecursionError")
    assert second == "maximum recursion depth exceeded while reading a list"
