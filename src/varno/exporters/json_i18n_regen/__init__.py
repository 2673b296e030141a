"""JSON i18n regeneration: a copy of a JSON i18n file with its string values
replaced by the document's target texts, found by path, and every other
byte as it stood.

Single-language files get their whole tree translated; multilingual files
(one object per locale) get each target locale's root translated, or a copy
of the source root when it is missing. `regenerate_json_i18n` runs on the caller's thread;
`regenerate_json_i18n_async` runs the same work on a worker thread and can
be cancelled. Argument types are checked at the call (`TypeError`).
"""

from __future__ import annotations

import threading
from collections.abc import Coroutine
from typing import Any

from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.json_i18n_regen.driver import regenerate_json_i18n_file, regenerate_json_i18n_file as _regenerate_json_i18n
from varno.exporters.regen.checks import check_document, check_indent, check_locale
from varno.io.atomic import run_cancellable_export

__all__ = ["regenerate_json_i18n", "regenerate_json_i18n_async"]

Structure = BaseStructure | StreamingStructure


class _JsonRegenCall:
    """One driver call with its checked arguments, waiting for its event."""

    _document: BaseStructure | StreamingStructure
    _original: Any
    _output: Any
    _target_locale: str | None
    _indent: int

    def __init__(
        self, document: BaseStructure | StreamingStructure, original: Any, output: Any, target_locale: str | None, indent: int
    ) -> None:
        self._document = document
        self._original = original
        self._output = output
        self._target_locale = target_locale
        self._indent = indent

    def __call__(self, cancellation: threading.Event | None) -> None:
        regenerate_json_i18n_file(
            self._document,
            self._original,
            self._output,
            target_locale=self._target_locale,
            indent=self._indent,
            cancellation=cancellation,
        )


def _checked_call(
    document: object, original_filepath: Any, output_path: Any, target_locale: object, indent: object
) -> _JsonRegenCall:
    return _JsonRegenCall(
        check_document(document), original_filepath, output_path, check_locale(target_locale), check_indent(indent)
    )


def regenerate_json_i18n(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    indent: int = 2,
) -> None:
    _checked_call(document, original_filepath, output_path, target_locale, indent)(None)


def regenerate_json_i18n_async(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    indent: int = 2,
) -> Coroutine[Any, Any, None]:
    call = _checked_call(document, original_filepath, output_path, target_locale, indent)
    return run_cancellable_export(call)
