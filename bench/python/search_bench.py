"""Sheet.find_cells_by_regex from Python against the engine's floor.

1,000,000 mixed cells over 10,000 rows by 100 columns (60% short strings,
25% integers, 10% floats, 5% dates), searched with a pattern that hits about
10% of the cells, result objects included. The floor is the native
benchmark's packed-text loop (build/native/search_bench, all pool threads):
the same pattern over the same value texts packed in one buffer, measured
in the same run. Set QUORVEL_BENCH_CELLS for a smaller sheet.
"""
import json
import os
import random
import subprocess
import sys
import tempfile

from common import best_of, random_mixed_text
from quorvel import Book

N = int(os.environ.get("QUORVEL_BENCH_CELLS", "1000000"))
COLS = 100
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NATIVE = os.path.join(TOP, "build", "native", "search_bench")
PATTERNS = ("x[a-t]", "a[a-f]")  # about 11% and 3.5% of the cells


def native_floor(texts_path, pattern):
    if not os.access(NATIVE, os.X_OK):
        return None
    env = dict(os.environ, QUORVEL_FLOOR_TEXTS=texts_path,
               QUORVEL_FLOOR_PATTERN=pattern)
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([NATIVE, "--benchmark_filter=^BM_PackedRegexFloorFile",
                        "--benchmark_out=" + out.name,
                        "--benchmark_out_format=json"],
                       env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        runs = json.load(open(out.name))["benchmarks"]
    assert runs and runs[0]["time_unit"] == "ms", runs
    return runs[0]["real_time"] / 1e3


def main():
    rng = random.Random(7)
    book = Book()
    sheet = book.add_sheet("S")
    cell = sheet.cell
    for i in range(N):
        cell(i // COLS + 1, i % COLS + 1, random_mixed_text(rng))
    # The value texts in the sheet's own search order, for the floor.
    texts = [c.value for c in sheet.find_cells_by_regex("")]
    assert len(texts) == N
    with tempfile.NamedTemporaryFile(suffix=".txt", delete=False) as f:
        f.write("".join(t + "\0" for t in texts).encode())
        texts_path = f.name
    del texts
    print(f"\nSheet.find_cells_by_regex over {N:,} mixed cells, "
          "against the packed-text floor (all pool threads)")
    try:
        for pattern in PATTERNS:
            hits = len(sheet.find_cells_by_regex(pattern))
            ours, _ = best_of(lambda: sheet.find_cells_by_regex(pattern),
                              repeat=5)
            floor = native_floor(texts_path, pattern)
            line = (f"  {pattern!r:<10} {hits:>8,} hits ({hits / N:5.1%})  "
                    f"{ours * 1e3:8.2f} ms")
            if floor:
                target = " (target <= 2.0)" if hits >= N // 20 else ""
                line += (f"  floor {floor * 1e3:7.2f} ms  "
                         f"ratio {ours / floor:5.2f}{target}")
            print(line)
    finally:
        os.unlink(texts_path)


if __name__ == "__main__":
    sys.exit(main())
