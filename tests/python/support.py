"""Helpers that several test files share (not a test file itself)."""
import inspect


class Refused:
    """Fits no parameter kind; notes each time Python asks it for a number,
    a sequence or a text, under the name of the parameter it stands for."""

    def __init__(self, name, seen):
        self.name, self.seen = name, seen

    def __index__(self):
        self.seen.append(self.name)
        raise TypeError("refused")

    def __len__(self):  # passes the sequence check, then fails to iterate
        self.seen.append(self.name)
        return 1

    def __getitem__(self, i):
        raise TypeError("refused")


def parameter_names(function):
    """The names of a callable's parameters as inspect.signature reads them,
    without self."""
    return [name for name in inspect.signature(function).parameters
            if name != "self"]
