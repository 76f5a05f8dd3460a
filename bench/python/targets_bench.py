"""Sheet searches against their targets, measured side by side in one run.

A sheet of 1,000,000 cells (10,000 rows by 100 columns) is filled through
Sheet.cell, as a user fills one: 60% short texts such as "north depot 17"
(the word 'north' in a fifth of them, so the pattern 'north' hits about 12%
of the cells), 25% integers, 10% decimals and 5% dates, all given as texts.
Every measurement runs in a fresh interpreter, pinned with
os.sched_setaffinity to one core, two cores, or every CPU this process may
use; each is taken once per round and the medians of the rounds are printed.
What is measured:

  1. the first find_cells_by_regex('north') of a freshly filled sheet against
     a Python dict of (row, col) -> value searched with re (re.I, over
     str(value), the hits collected), on one core and on two;
  2. the first find_cell_by_str of a text found early, on a fresh sheet, and
     searches right after a cell is added (times only: compare two builds);
  3. a full trimmed-equality scan (find_cell_by_str of a text that is not
     there) on one core against a dict loop doing the same compare;
  4. a repeated search on an unchanged sheet against the packed regex floor
     of the native benchmark (search_bench: BM_PackedRegexFloorFile), one
     thread and all. A repeated search is the best of WARM calls after the
     first search (the first of them may build what later ones reuse), as
     the floor is the steady state of a loop;
  5. find_cell_by_str with its match last in the search order against the
     packed equality floor (search_bench: BM_PackedEqualityFloorFile);
  6. resident bytes per cell after the fill and after a first search, and the
     fill rate.

Only the public Python API and the native benchmark's command line are used.

Old against new in one run (build/native/search_bench of this tree gives the
floors: make native first):
  QUORVEL_BENCH_OLD=$(/path/to/old/tree/scripts/stage.sh) \
  PYTHONPATH=$(scripts/stage.sh) python3 bench/python/targets_bench.py
Both stages must be built for the python3 that runs the script.

Environment:
  QUORVEL_BENCH_OLD     PYTHONPATH of a second staged build (scripts/stage.sh
                        of another tree): its runs alternate with those of the
                        quorvel on PYTHONPATH, and old/new ratios are printed
  QUORVEL_BENCH_CELLS   cell count (default 1000000)
  QUORVEL_BENCH_ROUNDS  fresh processes per measurement (default 5)
  QUORVEL_BENCH_CPUS    CPUs to pin to, e.g. "0,1": the first is the one
                        core, the first two the two cores (default: the two
                        idlest over a second before the run, of those this
                        process may use: on a shared machine CPU 0 is often
                        the busiest)
  QUORVEL_BENCH_JSON    a file to write every sample to, for a closer look
  QUORVEL_BENCH_NATIVE  the native search_bench for the floors (default
                        build/native/search_bench; skipped when missing)
"""
import json
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.abspath(__file__)
TOP = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
COLS = 100
PATTERN = "north"
NEEDLE = "needle late"      # put in the last cell of the search order
MISSING = "no such text"    # in no cell: a full equality scan
REGIONS = ("north", "south", "east", "west", "central")
PLACES = ("depot", "office", "store", "yard", "plant", "hub", "annex", "field")
POOL = 1 << 16              # distinct texts; cell i takes one by a hash of i
WARM = 5                    # calls of each repeated search, the best kept

# (label, target, higher is better)
T_REGEX1 = ("1. first regex search, dict + re / sheet, one core", 5.0, True)
T_REGEX2 = ("1. first regex search, dict + re / sheet, two cores", 8.0, True)
T_EQ1 = ("3. full equality scan (first), dict loop / sheet, one core",
         3.0, True)
T_EQ1W = ("3. full equality scan (repeated), dict loop / sheet, one core",
          3.0, True)
T_FLOOR1 = ("4. repeated regex search / packed regex floor, one thread",
            1.0, False)
T_FLOORA = ("4. repeated regex search / packed regex floor, all threads",
            1.0, False)
T_EQF1 = ("5. find_cell_by_str, match last / packed equality floor, "
          "one thread", 1.5, False)
T_EQFA = ("5. find_cell_by_str, match last / packed equality floor, "
          "all threads", 1.5, False)
T_RSS_FILL = ("6. resident bytes per cell after the fill", 96.0, False)
T_RSS_SEARCH = ("6. resident bytes per cell after a first search", 96.0,
                False)


def make_texts(n):
    """The texts of the n cells, the same for every run and every build."""
    rng = random.Random(17)
    pool = []
    for _ in range(POOL):
        kind = rng.randrange(100)
        if kind < 60:
            pool.append(f"{rng.choice(REGIONS)} {rng.choice(PLACES)} "
                        f"{rng.randrange(1000)}")
        elif kind < 85:
            pool.append(str(rng.randrange(2000000) - 1000000))
        elif kind < 95:
            pool.append(str(rng.randrange(10000000) / 1000.0))
        else:
            pool.append("%04d-%02d-%02d %02d:30:00" % (
                1990 + rng.randrange(40), 1 + rng.randrange(12),
                1 + rng.randrange(28), rng.randrange(24)))
    # An odd multiplier spreads each pool text evenly over the cells.
    return [pool[(i * 40503) & (POOL - 1)] for i in range(n)]


def early_text(texts):
    """A text held by several cells: a first search finds one of them early
    in the search order. A text of words: its value text is itself."""
    i = len(texts) // 2
    while not texts[i].startswith(REGIONS):
        i += 1
    return texts[i]


# ---------------------------------------------------------------------------
# The children: each prints one JSON object of seconds, counts and bytes.

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGESIZE")


class Timer:
    """Times calls into out: the wall time under the name, and the process's
    CPU time (all its threads) under the name with "_cpu" added. Pinned to
    one core, the CPU time leaves out what other load on that core took."""

    def __init__(self, out):
        self.out = out

    def __call__(self, name, fn, repeat=1):
        """The result of the last of repeat calls of fn; the shortest time."""
        for _ in range(repeat):
            result = None
            cpu, wall = time.process_time(), time.perf_counter()
            result = fn()
            wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
            self.keep(name, wall)
            self.keep(name + "_cpu", cpu)
        return result

    def keep(self, name, value):
        old = self.out.get(name)
        self.out[name] = value if old is None else min(old, value)


def child_sheet(n, first, more):
    from quorvel import Book
    texts = make_texts(n)
    early = early_text(texts)
    book = Book()
    sheet = book.add_sheet("S")
    cell = sheet.cell
    out = {}
    timer = Timer(out)
    before = resident()

    def fill():
        for i, text in enumerate(texts):
            cell(i // COLS + 1, i % COLS + 1, text)
    timer("fill", fill)
    out["rss_fill"] = (resident() - before) / n
    if first == "regex":
        out["hits"] = len(timer("first_regex",
                                lambda: sheet.find_cells_by_regex(PATTERN)))
    elif first == "early":
        found = timer("first_early", lambda: sheet.find_cell_by_str(early))
        assert found is not None and found.value == early, found
    else:
        found = timer("first_missing", lambda: sheet.find_cell_by_str(MISSING))
        assert found is None, found
    found = None
    out["rss_search"] = (resident() - before) / n
    if not more:
        return out
    timer("regex_warm", lambda: sheet.find_cells_by_regex(PATTERN), WARM)
    timer("missing_warm", lambda: sheet.find_cell_by_str(MISSING), WARM)
    timer("early_warm", lambda: sheet.find_cell_by_str(early), WARM)
    rows = n // COLS + 2
    cell(rows, 1, "added one")
    found = timer("early_after_add", lambda: sheet.find_cell_by_str(early))
    assert found is not None and found.value == early, found
    cell(rows, 2, "added two")
    timer("regex_after_add", lambda: sheet.find_cells_by_regex(PATTERN))
    # The last cell of the search order holds a text of its own.
    last = sheet.find_cells_by_regex("")[-1]
    last.value = NEEDLE
    found = timer("last_after_change", lambda: sheet.find_cell_by_str(NEEDLE))
    assert (found.row, found.column) == (last.row, last.column), found
    timer("last_warm", lambda: sheet.find_cell_by_str(NEEDLE), WARM)
    return out


def child_dict(n):
    texts = make_texts(n)
    out = {}
    timer = Timer(out)
    d = {}

    def fill():
        for i, text in enumerate(texts):
            d[(i // COLS + 1, i % COLS + 1)] = text
    timer("fill", fill)

    def search():
        rx = re.compile(PATTERN, re.I)
        return [k for k, v in d.items() if rx.search(str(v))]

    def equal():
        want = MISSING.strip()
        for k, v in d.items():
            if str(v).strip() == want:
                return k
        return None

    out["hits"] = len(timer("regex", search))
    assert timer("missing", equal) is None
    return out


def child_dump(n, path):
    """Writes the value texts in the search order, the last one replaced by
    NEEDLE as child_sheet does, each ended by a NUL byte: the floors' input."""
    from quorvel import Book
    sheet = Book().add_sheet("S")
    for i, text in enumerate(make_texts(n)):
        sheet.cell(i // COLS + 1, i % COLS + 1, text)
    cells = sheet.find_cells_by_regex("")
    cells[-1].value = NEEDLE
    with open(path, "wb") as f:
        f.write("".join(c.value + "\0" for c in cells).encode())
    return {"texts": len(cells)}


def child_main(argv):
    kind, n = argv[0], int(argv[1])
    if kind == "sheet":
        out = child_sheet(n, argv[2], argv[3] == "more")
    elif kind == "dict":
        out = child_dict(n)
    else:
        out = child_dump(n, argv[2])
    print(json.dumps(out))


# ---------------------------------------------------------------------------
# The parent.

def run(args, cpus, env, timeout=900):
    """Runs args pinned to cpus (None: unpinned) with env; its stdout."""
    def pin():
        if cpus:
            os.sched_setaffinity(0, cpus)
    p = subprocess.run(args, env=env, preexec_fn=pin, capture_output=True,
                       text=True, timeout=timeout)
    if p.returncode != 0:
        raise RuntimeError(f"{args[:4]} failed ({p.returncode}):\n"
                           f"{p.stderr[-3000:]}")
    return p.stdout


def child(pythonpath, cpus, *args):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    return json.loads(run([sys.executable, HERE, "--child", *map(str, args)],
                          cpus, env).splitlines()[-1])


def floors(native, texts_path, cpus):
    """The packed floors of the native benchmark under cpus: seconds by
    name, and the pool threads it ran on."""
    env = dict(os.environ, QUORVEL_FLOOR_TEXTS=texts_path,
               QUORVEL_FLOOR_PATTERN=PATTERN, QUORVEL_FLOOR_EQUAL=NEEDLE)
    env.pop("QUORVEL_NUM_THREADS", None)
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run([native, "--benchmark_filter=^BM_Packed(Regex|Equality)FloorFile",
             "--benchmark_out=" + out.name, "--benchmark_out_format=json"],
            cpus, env)
        runs = json.load(open(out.name))["benchmarks"]
    result = {}
    for r in runs:
        assert r["time_unit"] == "ms", r
        name = r["name"].split("/")[0]
        if name == "BM_PackedEqualityFloorFile":
            assert r["found"] == r["texts"] - 1, r
            key = "eq_floor"
        else:
            key = "regex_floor"
        # The CPU time is the calling thread's: the whole work on one thread.
        result[key] = r["real_time"] / 1e3
        result[key + "_cpu"] = r["cpu_time"] / 1e3
        result["threads"] = r["threads"]
    return result


def idlest(cpus, seconds=1.0):
    """cpus, the idlest over the next seconds first (by /proc/stat)."""
    def idle():
        out = {}
        with open("/proc/stat") as f:
            for line in f:
                name, *ticks = line.split()
                if name.startswith("cpu") and name != "cpu":
                    ticks = [int(t) for t in ticks]
                    out[int(name[3:])] = (ticks[3] + ticks[4], sum(ticks))
        return out
    try:
        a = idle()
        time.sleep(seconds)
        b = idle()
    except (OSError, ValueError, IndexError):
        return cpus
    def share(c):
        if c not in a or c not in b or b[c][1] == a[c][1]:
            return 0.0
        return (b[c][0] - a[c][0]) / (b[c][1] - a[c][1])
    return sorted(cpus, key=lambda c: -share(c))


def pick_cpus():
    allowed = sorted(os.sched_getaffinity(0))
    chosen = os.environ.get("QUORVEL_BENCH_CPUS")
    chosen = ([int(c) for c in chosen.split(",")] if chosen
              else idlest(allowed))
    one = {chosen[0]}
    two = set(chosen[:2]) if len(chosen) >= 2 else None
    return one, two, set(allowed)


class Medians:
    def __init__(self):
        self.samples = {}

    def add(self, key, values):
        for name, v in values.items():
            self.samples.setdefault((key, name), []).append(v)

    def get(self, key, name):
        s = self.samples.get((key, name))
        return statistics.median(s) if s else None


def main():
    n = int(os.environ.get("QUORVEL_BENCH_CELLS", "1000000"))
    rounds = int(os.environ.get("QUORVEL_BENCH_ROUNDS", "5"))
    native = os.environ.get("QUORVEL_BENCH_NATIVE",
                            os.path.join(TOP, "build", "native",
                                         "search_bench"))
    builds = [("new", os.environ.get("PYTHONPATH", ""))]
    old = os.environ.get("QUORVEL_BENCH_OLD")
    if old:
        builds.insert(0, ("old", old))
    one, two, every = pick_cpus()
    places = [("1", one)] + ([("2", two)] if two else []) + [("all", every)]
    began = time.perf_counter()

    texts_path = None
    if os.access(native, os.X_OK):
        fd, texts_path = tempfile.mkstemp(suffix=".txt")
        os.close(fd)
        child(builds[-1][1], None, "dump", n, texts_path)

    m = Medians()
    try:
        for r in range(rounds):
            # The builds take turns, starting with each in turn.
            order = builds if r % 2 == 0 else builds[::-1]
            for place, cpus in places:
                for name, path in order:
                    m.add((name, "regex", place),
                          child(path, cpus, "sheet", n, "regex", "more"))
                if place != "all":
                    for name, path in order:
                        m.add((name, "early", place),
                              child(path, cpus, "sheet", n, "early", "once"))
                    m.add(("dict", place), child("", cpus, "dict", n))
                if place == "1":
                    for name, path in order:
                        m.add((name, "missing", place),
                              child(path, cpus, "sheet", n, "missing", "once"))
                if texts_path and place in ("1", "all"):
                    m.add(("floor", place), floors(native, texts_path, cpus))
    finally:
        if texts_path:
            os.unlink(texts_path)
    report(m, n, rounds, builds, places, native if texts_path else None,
           time.perf_counter() - began)
    dump = os.environ.get("QUORVEL_BENCH_JSON")
    if dump:
        with open(dump, "w") as f:
            json.dump([{"key": list(k), "name": name, "samples": v}
                       for (k, name), v in m.samples.items()], f, indent=1)


def report(m, n, rounds, builds, places, native, took):
    names = [b for b, _ in builds]
    cores = {"1": "one core", "2": "two cores", "all": "all CPUs"}
    where = ", ".join(f"{cores[p]} = CPU{'s' if len(c) > 1 else ''} "
                      f"{','.join(map(str, sorted(c)))}"
                      if p != "all" else f"all = {len(c)} CPUs"
                      for p, c in places)
    hits = m.get((names[-1], "regex", "1"), "hits")
    print(f"\nSheet searches against their targets: {n:,} cells filled "
          f"through Sheet.cell, {PATTERN!r} hits "
          f"{(hits or 0) / n:.1%}; medians of {rounds} fresh processes; "
          f"{where}")
    for name, path in builds:
        print(f"  {name}: PYTHONPATH={path}")
    for p, _ in places:
        counts = {m.get((b, "regex", p), "hits") for b in names}
        counts.add(m.get(("dict", p), "hits") if p != "all" else hits)
        counts.discard(None)
        if len(counts) > 1:
            print(f"  WARNING: the hit counts differ ({cores[p]}): {counts}")

    def ms(v):
        return f"{v * 1e3:9.2f} ms" if v is not None else f"{'-':>12}"

    rows = []  # (label, value by build name)
    for p, _ in places:
        c = cores[p]
        rows.append((f"first find_cells_by_regex, {c}",
                     {b: m.get((b, "regex", p), "first_regex")
                      for b in names}))
        if p != "all":
            rows.append((f"  dict + re, {c}",
                         {b: m.get(("dict", p), "regex") for b in names}))
            rows.append((f"first find_cell_by_str (early), {c}",
                         {b: m.get((b, "early", p), "first_early")
                          for b in names}))
        rows.append((f"find_cell_by_str (early) after an add, {c}",
                     {b: m.get((b, "regex", p), "early_after_add")
                      for b in names}))
        rows.append((f"find_cells_by_regex after an add, {c}",
                     {b: m.get((b, "regex", p), "regex_after_add")
                      for b in names}))
        rows.append((f"repeated find_cells_by_regex, {c}",
                     {b: m.get((b, "regex", p), "regex_warm")
                      for b in names}))
        rows.append((f"repeated find_cell_by_str (early), {c}",
                     {b: m.get((b, "regex", p), "early_warm")
                      for b in names}))
        if p == "1":
            rows.append((f"first full equality scan, {c}",
                         {b: m.get((b, "missing", p), "first_missing")
                          for b in names}))
        rows.append((f"repeated full equality scan, {c}",
                     {b: m.get((b, "regex", p), "missing_warm")
                      for b in names}))
        if p == "1":
            rows.append((f"  dict loop equality scan, {c}",
                         {b: m.get(("dict", p), "missing") for b in names}))
        rows.append((f"find_cell_by_str (match last) after a change, {c}",
                     {b: m.get((b, "regex", p), "last_after_change")
                      for b in names}))
        rows.append((f"repeated find_cell_by_str (match last), {c}",
                     {b: m.get((b, "regex", p), "last_warm")
                      for b in names}))
        if native and p != "2":
            th = m.get(("floor", p), "threads")
            rows.append((f"  packed regex floor, {th:.0f} thread(s)",
                         {b: m.get(("floor", p), "regex_floor")
                          for b in names}))
            rows.append((f"  packed equality floor, {th:.0f} thread(s)",
                         {b: m.get(("floor", p), "eq_floor") for b in names}))
    rows.append(("fill (Sheet.cell), one core",
                 {b: m.get((b, "regex", "1"), "fill") for b in names}))
    rows.append(("  fill (dict), one core",
                 {b: m.get(("dict", "1"), "fill") for b in names}))

    width = max(len(label) for label, _ in rows) + 2
    head = f"\n{'':<{width}}" + "".join(f"{b:>12}" for b in names)
    print(head + (f"{'old/new':>10}" if len(names) > 1 else ""))
    for label, values in rows:
        line = f"{label:<{width}}"
        if label.startswith("  "):  # a reference: the same for each build
            line += ms(values[names[-1]])
            print(line)
            continue
        line += "".join(ms(values[b]) for b in names)
        if len(names) > 1 and values["old"] and values["new"]:
            line += f"{values['old'] / values['new']:9.2f}x"
        print(line)

    def ratio(num, den):
        return num / den if num is not None and den else None

    def targets_of(b, clock):
        def g(key, name):
            return m.get(key, name + clock)
        return {
            T_REGEX1: ratio(g(("dict", "1"), "regex"),
                            g((b, "regex", "1"), "first_regex")),
            T_REGEX2: ratio(g(("dict", "2"), "regex"),
                            g((b, "regex", "2"), "first_regex")),
            T_EQ1: ratio(g(("dict", "1"), "missing"),
                         g((b, "missing", "1"), "first_missing")),
            T_EQ1W: ratio(g(("dict", "1"), "missing"),
                          g((b, "regex", "1"), "missing_warm")),
            T_FLOOR1: ratio(g((b, "regex", "1"), "regex_warm"),
                            g(("floor", "1"), "regex_floor")),
            T_FLOORA: ratio(g((b, "regex", "all"), "regex_warm"),
                            g(("floor", "all"), "regex_floor")),
            T_EQF1: ratio(g((b, "regex", "1"), "last_warm"),
                          g(("floor", "1"), "eq_floor")),
            T_EQFA: ratio(g((b, "regex", "all"), "last_warm"),
                          g(("floor", "all"), "eq_floor")),
            T_RSS_FILL: m.get((b, "regex", "1"), "rss_fill"),
            T_RSS_SEARCH: m.get((b, "regex", "1"), "rss_search"),
        }

    def print_targets(title, clock, only=None):
        targets = [targets_of(b, clock) for b in names]
        keys = [k for k in targets[0] if only is None or k in only]
        width = max(len(k[0]) for k in targets[0]) + 2
        print(f"\n{title:<{width}}" + "".join(f"{b:>9}" for b in names)
              + "   target")
        for k in keys:
            label, target, higher = k
            line = f"{label:<{width}}"
            for t in targets:
                v = t[k]
                line += f"{v:9.2f}" if v is not None else f"{'-':>9}"
            v = targets[-1][k]
            met = "" if v is None else (
                "  met" if (v >= target if higher else v <= target)
                else "  NOT met")
            print(line + f"   {'>=' if higher else '<='} {target:g}{met}")

    print_targets("Targets (wall time)", "")
    print_targets("One core, by process CPU time (other load left out)",
                  "_cpu", (T_REGEX1, T_EQ1, T_EQ1W, T_FLOOR1, T_EQF1))
    fill = m.get((names[-1], "regex", "1"), "fill")
    dict_fill = m.get(("dict", "1"), "fill")
    print(f"fill rate (one core): "
          + ", ".join(f"{b} {n / m.get((b, 'regex', '1'), 'fill') / 1e6:.2f}"
                      for b in names)
          + f" M cells/s; dict {n / dict_fill / 1e6:.2f} M/s; "
          f"Sheet.cell / dict = {fill / dict_fill:.2f}")
    # Wall over CPU time of the one-core fills: 1.0 on a core of its own.
    shares = [w / c for b in names
              for w, c in zip(m.samples.get(((b, "regex", "1"), "fill"), []),
                              m.samples.get(((b, "regex", "1"), "fill_cpu"),
                                            []))]
    if shares:
        print(f"load on the one core: wall / CPU time of the fills "
              f"{min(shares):.2f} to {max(shares):.2f} (1.00: a core of "
              f"its own)")
    print(f"({took:.0f} s)")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child_main(sys.argv[2:])
    else:
        main()
