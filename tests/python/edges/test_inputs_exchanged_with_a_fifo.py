"""A good input that another process keeps exchanging with a FIFO: every
read opens the path once and reads what it checked, so each attempt reads
the file or refuses the FIFO with `OSError` EINVAL naming the path, on the
roads that find the format by content and through the Office worker too,
never another error ("could not detect the format", "worker ended")."""

from __future__ import annotations

import errno

import pytest

import varno

from doors import _exchanged_with_a_fifo
from originals import ORIGINALS

ROADS = {
    "parse.file(xliff)": ("xliff", varno.parse.file, 300),
    "parse.file(tmx)": ("tmx", varno.parse.file, 300),
    "parse.xliff": ("xliff", varno.parse.xliff, 150),
    "parse.tmx": ("tmx", varno.parse.tmx, 150),
    "parse.file(html)": ("html", varno.parse.file, 150),
    "parse.docx(worker)": ("docx", varno.parse.docx, 60),
    "parse.pptx(worker)": ("pptx", varno.parse.pptx, 40),
}


@pytest.mark.parametrize("road", sorted(ROADS))
def test_a_read_of_an_input_exchanged_with_a_fifo_reads_it_or_refuses_the_fifo(tmp_path, monkeypatch, road):
    kind, door, attempts = ROADS[road]
    monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
    path = str(ORIGINALS[kind](tmp_path))
    exchanger = _exchanged_with_a_fifo(path)
    outcomes: set[str] = set()
    try:
        for _ in range(attempts):
            try:
                door(path)
                outcomes.add("read")
            except OSError as error:
                assert (error.errno, error.filename, error.strerror) == (errno.EINVAL, path, "not a regular file")
                outcomes.add("refused")
    finally:
        exchanger.kill()
        exchanger.wait()
    assert outcomes


@pytest.mark.parametrize(
    "line, expected",
    [
        ("IOError: Unable to open /in/a.docx: not a regular file [errno 22]", (errno.EINVAL, "not a regular file", "/in/a.docx")),
        ("IOError: Unable to open /in/b: c.docx: No such file or directory [errno 2]", (errno.ENOENT, "No such file or directory", "/in/b: c.docx")),
        ("IOError: Unable to write the package [errno 28]", (errno.ENOSPC, "No space left on device", None)),
    ],
)
def test_the_workers_failed_system_call_is_the_systems_error_naming_the_input(line, expected):
    from varno.office.session import _system_error

    error = _system_error("earlier text\n" + line + "\n")
    assert error is not None
    assert (error.errno, error.strerror, error.filename) == expected
    assert isinstance(error, FileNotFoundError) == (expected[0] == errno.ENOENT)
