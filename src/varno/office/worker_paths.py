"""Paths as the worker program can be told them.

Requests travel as JSON, which carries text: a file name that is not UTF-8
(a str holding the surrogates of os.fsdecode) cannot be written into one. The
worker is then handed a /proc path of a descriptor this process holds open
for the request: the file itself for a source, the directory for an output,
so that the worker can still make its temporary file beside the output and
rename it. Text paths go as they are. The descriptors are closed when the
request ends.
"""

from __future__ import annotations

import os
from types import TracebackType


def is_text_path(path: str) -> bool:
    """Whether `path` can be written as UTF-8 text."""
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


class WorkerPaths:
    """The descriptors behind the /proc paths of one request."""

    _descriptors: list[int]

    def __init__(self) -> None:
        self._descriptors = []

    def source(self, path: str) -> str:
        if is_text_path(path):
            return path
        # Non-blocking, so that a FIFO is opened at once and then refused by
        # the worker as what it is.
        return self._proc_path(os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK))

    def output(self, path: str) -> str:
        if is_text_path(path):
            return path
        parent, name = os.path.split(os.path.abspath(path))
        if not is_text_path(name):
            raise ValueError("Office output file names must be text; the directory may be any name")
        directory = self._proc_path(os.open(parent, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC))
        return directory + "/" + name

    def _proc_path(self, descriptor: int) -> str:
        self._descriptors.append(descriptor)
        return f"/proc/{os.getpid()}/fd/{descriptor}"

    def close(self) -> None:
        descriptors = self._descriptors
        self._descriptors = []
        for descriptor in descriptors:
            os.close(descriptor)

    def __enter__(self) -> WorkerPaths:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()
