"""The Python example of README.md runs and prints what the README shows."""
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def readme_example():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split("## Python example\n", 1)[1].split("\n## ", 1)[0]
    match = re.search(r"```python\n(.*?)```\n.*?```text\n(.*?)```", section,
                      re.S)
    assert match, "README: no python block followed by a text block"
    return match.group(1), match.group(2)


def run(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True,
                          text=True, timeout=60)


def test_readme_example_prints_what_it_shows():
    code, expected = readme_example()
    result = run(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout == expected
