"""examples/demo.py runs to its end without an error."""
import pathlib
import subprocess
import sys

import quorvel

DEMO = pathlib.Path(__file__).resolve().parents[2] / "examples" / "demo.py"


def test_demo_runs():
    result = subprocess.run([sys.executable, str(DEMO)], capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert out.startswith(f"quorvel {quorvel.__version__}\nBook, sheets: 2\n")
    assert '{"sheets":[{"name":"Prices"' in out
    # Case-insensitive, anchored at the start: not "pineapple".
    assert out.endswith("  A1 \"apple\"\n  A4 \"APPLE pie\"\n")
