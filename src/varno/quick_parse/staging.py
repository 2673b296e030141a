"""Conversions of the asynchronous quick converters, run so that a cancelled
or abandoned call never touches its target.

The converters of the import front end and the TMX from-JSON export take no
cancellation event, so the body writes a hidden sibling of the target on a
worker thread (through `run_cancellable_export`, which waits for that thread
after a cancellation) and the awaiting coroutine moves the sibling onto the
target only when it resumes normally: also when the cancellation came after
the sibling was complete, which the runner then reports as done. A
cancelled call removes the sibling;
a coroutine closed while the thread still runs leaves the removal to the
thread. Errors of the conversion propagate unchanged, the sibling removed.
"""

from __future__ import annotations

import contextlib
import os
import threading
import uuid
from collections.abc import Callable
from typing import Any

from varno.io.atomic import run_cancellable_export


def _staging_path(target: str) -> str:
    directory, name = os.path.split(target)
    stem, suffix = os.path.splitext(name)
    return os.path.join(directory, f".{stem}.varno-{uuid.uuid4().hex[:12]}{suffix}")


def _remove(path: str) -> None:
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)


class _StagedBody:
    """The worker-thread body: convert into the sibling, then either hand it
    over or, when the caller has gone, remove it."""

    def __init__(self, convert: Callable[[str], Any], staging: str) -> None:
        self._convert = convert
        self._staging = staging
        self._lock = threading.Lock()
        self._abandoned = False
        self._finished = False

    def __call__(self, cancellation: threading.Event) -> Any:
        try:
            result = self._convert(self._staging)
        except BaseException:
            _remove(self._staging)
            raise
        with self._lock:
            self._finished = True
            if self._abandoned:
                _remove(self._staging)
        return result

    def abandon(self) -> None:
        with self._lock:
            self._abandoned = True
            if self._finished:
                _remove(self._staging)


async def convert_staged(convert: Callable[[str], Any], target: Any) -> Any:
    """Run ``convert(staging_path)`` on a worker thread and commit the staging
    file onto ``target`` once the conversion has returned."""
    destination = os.fspath(target)
    if not isinstance(destination, str):
        destination = os.fsdecode(destination)
    staging = _staging_path(destination)
    body = _StagedBody(convert, staging)
    try:
        result = await run_cancellable_export(body)
    except GeneratorExit:
        body.abandon()
        raise
    except BaseException:
        _remove(staging)
        raise
    if os.path.exists(staging):
        os.replace(staging, destination)
    return result


class TargetCall:
    """``function(source, <staging>, **options)``: the conversion with its
    target replaced by the staging path."""

    def __init__(self, function: Callable[..., Any], source: Any, options: dict[str, Any]) -> None:
        self._function = function
        self._source = source
        self._options = options

    def __call__(self, staging: str) -> Any:
        return self._function(self._source, staging, **self._options)
