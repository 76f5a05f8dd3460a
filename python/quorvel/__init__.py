"""Spreadsheet workbooks in native memory: build, search and export them."""

from . import _quorvel
from ._quorvel import *  # noqa: F401,F403

__all__ = list(getattr(_quorvel, "__all__", []))
