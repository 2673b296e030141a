"""The XLIFF, TMX and PO regeneration entry points and their asynchronous twins.

An entry point checks its arguments, then runs its format's body; a twin
checks them at the call and returns a coroutine that runs the body on a
worker thread, cancellable through `run_cancellable_export`. Argument
errors are `TypeError`s raised before anything is opened; the body's
errors propagate unchanged.
"""

from __future__ import annotations

import threading
from collections.abc import Callable, Coroutine
from typing import Any

from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.regen.checks import check_document, check_flag, check_locale
from varno.exporters.regen.po import _regen_po
from varno.exporters.regen.tmx import _regen_tmx
from varno.exporters.regen.xliff import _regen_xliff
from varno.io.atomic import run_cancellable_export

Body = Callable[..., None]


class _BodyCall:
    """One body call with its held arguments, waiting for its cancellation event."""

    _body: Body
    _document: BaseStructure | StreamingStructure
    _original: Any
    _output: Any
    _target_locale: str | None
    _resolve_placeholders: bool

    def __init__(
        self,
        body: Body,
        document: BaseStructure | StreamingStructure,
        original: Any,
        output: Any,
        target_locale: str | None,
        resolve_placeholders: bool,
    ) -> None:
        self._body = body
        self._document = document
        self._original = original
        self._output = output
        self._target_locale = target_locale
        self._resolve_placeholders = resolve_placeholders

    def __call__(self, cancellation: threading.Event | None) -> None:
        self._body(
            self._document,
            self._original,
            self._output,
            target_locale=self._target_locale,
            resolve_placeholders=self._resolve_placeholders,
            cancellation=cancellation,
        )


def _checked_call(
    body: Body, document: object, original_filepath: Any, output_path: Any, target_locale: object, resolve_placeholders: object
) -> _BodyCall:
    checked = check_document(document)
    locale = check_locale(target_locale)
    flag = check_flag(resolve_placeholders)
    return _BodyCall(body, checked, original_filepath, output_path, locale, flag)


async def _run_async(call: _BodyCall) -> None:
    await run_cancellable_export(call)


def regen_xliff(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    """Write a copy of the XLIFF file `original_filepath` with the document's translations."""
    _checked_call(_regen_xliff, document, original_filepath, output_path, target_locale, resolve_placeholders)(None)


def regen_tmx(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    """Write a copy of the TMX file `original_filepath` with the document's translations."""
    _checked_call(_regen_tmx, document, original_filepath, output_path, target_locale, resolve_placeholders)(None)


def regen_po(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    """Write a copy of the PO or POT file `original_filepath` with the document's translations."""
    _checked_call(_regen_po, document, original_filepath, output_path, target_locale, resolve_placeholders)(None)


def regen_xliff_async(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, None]:
    """`regen_xliff` on a worker thread; arguments are checked at the call."""
    return _run_async(_checked_call(_regen_xliff, document, original_filepath, output_path, target_locale, resolve_placeholders))


def regen_tmx_async(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, None]:
    """`regen_tmx` on a worker thread; arguments are checked at the call."""
    return _run_async(_checked_call(_regen_tmx, document, original_filepath, output_path, target_locale, resolve_placeholders))


def regen_po_async(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, None]:
    """`regen_po` on a worker thread; arguments are checked at the call."""
    return _run_async(_checked_call(_regen_po, document, original_filepath, output_path, target_locale, resolve_placeholders))
