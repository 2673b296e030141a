"""The captured job of an asynchronous export that writes into a copy of an
original file (HTML, IDML).

The entry point checks its arguments at the call; the job holds them until
the worker thread runs the format's body with its cancellation event. The
body's errors propagate unchanged.
"""

from __future__ import annotations

import threading
from collections.abc import Callable
from typing import Any

from varno.data.structure import BaseStructure, StreamingStructure

# The format's body: document, output path, original file, and then the
# keyword arguments `resolve_placeholders` and `cancellation`.
SourceExportBody = Callable[..., None]


class SourceExportJob:
    """The arguments of one asynchronous export, captured at the call."""

    _body: SourceExportBody
    _document: BaseStructure | StreamingStructure
    _filepath: Any
    _source: Any
    _resolve_placeholders: bool

    def __init__(
        self,
        body: SourceExportBody,
        document: BaseStructure | StreamingStructure,
        filepath: Any,
        source: Any,
        resolve_placeholders: bool,
    ) -> None:
        self._body = body
        self._document = document
        self._filepath = filepath
        self._source = source
        self._resolve_placeholders = resolve_placeholders

    def run(self, cancellation: threading.Event) -> None:
        self._body(
            self._document,
            self._filepath,
            self._source,
            resolve_placeholders=self._resolve_placeholders,
            cancellation=cancellation,
        )
