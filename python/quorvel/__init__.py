"""Spreadsheet workbooks in native memory: build, search and export them."""

from . import _quorvel
from ._quorvel import *  # noqa: F401,F403

# The extension registers its submodule as sys.modules["quorvel.readable"],
# so "import quorvel.readable" finds it without a file.
readable = _quorvel.readable

__all__ = list(_quorvel.__all__)
