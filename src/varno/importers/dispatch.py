"""The roads that start from a bare path: detect the format, then hand the
path and the six common reader options to that format's import (the
entry points `import_file` and the like are faces over these roads).

Every other parameter of the per-format function keeps its default, so a
file reached this way is read with the locales and layout it names itself.
The format table (`varno.formats`) names the import of each detected format.
"""

from __future__ import annotations

from typing import Any

from varno.core.collection import collection_paused
from varno.data.structure import BaseStructure, StreamingStructure
from varno.formats import ASYNC, STREAM, WHOLE, read_path
from varno.importers.checks import check_input_path
from varno.io.input_files import input_held
from varno.data.read_options import ReadOptions


def import_file_checked(filepath: str, options: ReadOptions) -> BaseStructure:
    """`import_file` with its arguments checked by the caller."""
    # The whole build, header and closing steps included, runs without
    # the cyclic collector: none of the objects it makes can form a cycle.
    # Detection and the reader's own checks take a small file's bytes from one opening.
    with collection_paused(), input_held(filepath):
        document: BaseStructure = read_path(WHOLE, check_input_path(filepath), options)
    return document


def stream_file_checked(filepath: str, options: ReadOptions) -> StreamingStructure:
    """`stream_file` with its arguments checked by the caller."""
    document: StreamingStructure = read_path(STREAM, check_input_path(filepath), options)
    return document


def import_file_async_checked(filepath: str, options: ReadOptions) -> Any:
    """`import_file_async` with its arguments checked by the caller."""
    return read_path(ASYNC, check_input_path(filepath), options)
