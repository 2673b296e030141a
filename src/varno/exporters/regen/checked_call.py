"""One regeneration body call with its checked arguments, held until it runs.

The entry points check their arguments and build a `BodyCall`; a sync entry
point runs it at once without a cancellation event, an asynchronous twin
hands it to `run_cancellable_export`, which runs it on a worker thread with
its event. The body's errors propagate unchanged, but for the XML parser's
syntax errors, which become `ValueError`s naming the original.
"""

from __future__ import annotations

import threading
from collections.abc import Callable
from typing import Any

from varno.data.structure import BaseStructure, StreamingStructure
from varno.io.xml_reading import xml_errors_located, xml_file_place

# A format's body: document, original file, output path, then its checked
# keyword options and `cancellation`.
Body = Callable[..., None]


class BodyCall:
    """One body call with its checked arguments, waiting for its cancellation event."""

    _body: Body
    _document: BaseStructure | StreamingStructure
    _original: Any
    _output: Any
    _options: dict[str, Any]

    def __init__(
        self,
        body: Body,
        document: BaseStructure | StreamingStructure,
        original: Any,
        output: Any,
        options: dict[str, Any],
    ) -> None:
        self._body = body
        self._document = document
        self._original = original
        self._output = output
        self._options = options

    def __call__(self, cancellation: threading.Event | None) -> None:
        # An original that is no well-formed XML is refused naming it.
        with xml_errors_located(xml_file_place(self._original)):
            self._body(self._document, self._original, self._output, cancellation=cancellation, **self._options)
