"""Every PO regeneration a test makes also goes the line-by-line road,
which must give the same bytes, the same warnings and the same refusal as
the road that copies unchanged entries."""

from __future__ import annotations

import logging
import os
from pathlib import Path
from typing import Any

from varno.data.structure import StreamingStructure
from varno.io.atomic import AsyncExportCancelled


class _Seen(logging.Handler):
    def __init__(self) -> None:
        super().__init__(logging.WARNING)
        self.messages: list[tuple[str, str]] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.messages.append((record.levelname, record.getMessage()))


def outcome(road: Any, document: Any, original: Any, output: Any, options: dict[str, Any], *, heard: bool):
    """The warnings a road gives, with its refusal (None on success); a road
    not `heard` gives them to no other handler, so the test sees each once."""
    seen = _Seen()
    log = logging.getLogger("varno")
    handlers, propagate = log.handlers[:], log.propagate
    if not heard:
        log.handlers = []
        log.propagate = False
    log.addHandler(seen)
    try:
        road(document, original, output, **options)
    except Exception as error:  # noqa: BLE001 - the refusal is what is compared
        return seen.messages, error
    finally:
        log.removeHandler(seen)
        log.handlers, log.propagate = handlers, propagate
    return seen.messages, None


def _of_the_road(messages: list[tuple[str, str]]) -> list[tuple[str, str]]:
    """The warnings of the road itself: a write log left alone in the output's
    directory is told by whichever road writes there, not by the twin."""
    return [message for message in messages if ": write log left alone: " not in message[1]]


def compared(fast: Any, reference: Any, directory: Path) -> Any:
    def regen(document: Any, original: Any, output: Any, **options: Any) -> None:
        if isinstance(document, StreamingStructure) or not isinstance(output, (str, os.PathLike)):
            # A stream is read once; an odd output is the door's to refuse.
            fast(document, original, output, **options)
            return
        messages, error = outcome(fast, document, original, output, options, heard=True)
        if isinstance(error, AsyncExportCancelled) or (error is not None and os.fspath(output) in str(error)):
            raise error
        directory.mkdir(exist_ok=True)
        twin = directory / ("reference-" + str(len(list(directory.iterdir()))) + Path(output).suffix)
        reference_messages, reference_error = outcome(reference, document, original, twin, options, heard=False)
        assert _of_the_road(messages) == _of_the_road(reference_messages)
        assert (type(error), str(error)) == (type(reference_error), str(reference_error))
        if error is not None:
            raise error
        assert Path(output).read_bytes() == twin.read_bytes()

    return regen
