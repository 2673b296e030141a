"""The XLIFF, TMX and PO regeneration entry points and their asynchronous twins.

An entry point checks its arguments, then runs its format's body; a twin
checks them at the call and returns a coroutine that runs the body on a
worker thread, cancellable through `run_cancellable_export`. Argument
errors are `TypeError`s raised before anything is opened; the body's
errors propagate unchanged.
"""

from __future__ import annotations

from collections.abc import Coroutine
from typing import Any

from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.regen.checked_call import Body, BodyCall
from varno.exporters.regen.checks import check_document, check_flag, check_locale
from varno.po.regen import regenerate_po, regenerate_po as _regen_po
from varno.io.atomic import run_cancellable_export


# The XML bodies load the splicer and lxml: loaded with their first
# regeneration, so that a PO regeneration does without them.
def _regen_xliff(*args: Any, **kwargs: Any) -> None:
    from varno.xliff.regen import regenerate_xliff as body

    body(*args, **kwargs)


def _regen_tmx(*args: Any, **kwargs: Any) -> None:
    from varno.tmx.regen import regenerate_tmx as body

    body(*args, **kwargs)


def _checked_call(
    body: Body, document: object, original_filepath: Any, output_path: Any, target_locale: object, resolve_placeholders: object
) -> BodyCall:
    checked = check_document(document)
    locale = check_locale(target_locale)
    flag = check_flag(resolve_placeholders)
    return BodyCall(
        body, checked, original_filepath, output_path, {"target_locale": locale, "resolve_placeholders": flag}
    )


async def _run_async(call: BodyCall) -> None:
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
    _checked_call(regenerate_po, document, original_filepath, output_path, target_locale, resolve_placeholders)(None)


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
    return _run_async(_checked_call(regenerate_po, document, original_filepath, output_path, target_locale, resolve_placeholders))
