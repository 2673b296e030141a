"""DOCX and PPTX documents: the import and export entry points, the option records,
result records and errors of the Office path. The worker client lives in
`varno.office.process`, the backend behind the entry points in
`varno.office.backend`.

Each name loads its module at its first use, so that a module of this
package can be loaded without the whole Office road: a read can start the
worker before the backend has loaded.
"""

from __future__ import annotations

import importlib
from typing import Any, Final

_BACKEND: Final = "varno.office.backend"
_ERRORS: Final = "varno.office.errors"
_MODELS: Final = "varno.office.models"
_OPTIONS: Final = "varno.office.options"

# Public name to the module that defines it.
_EXPORTS: Final[dict[str, str]] = {
    "DocumentSink": _MODELS,
    "DocumentSource": _MODELS,
    "ExtraTranslationPolicy": _OPTIONS,
    "MissingTranslationPolicy": _OPTIONS,
    "OfficeCancelledError": _ERRORS,
    "OfficeError": _ERRORS,
    "OfficeExportOptions": _OPTIONS,
    "OfficeExportResult": _MODELS,
    "OfficeImportOptions": _OPTIONS,
    "OfficePackageError": _ERRORS,
    "OfficeProtocolError": _ERRORS,
    "OfficeProtocolVersionError": _ERRORS,
    "OfficeReinsertionError": _ERRORS,
    "OfficeRuntimeInfo": _MODELS,
    "OfficeRuntimeUnavailable": _ERRORS,
    "OfficeTimeoutError": _ERRORS,
    "OfficeUnsupportedPackageError": _ERRORS,
    "OfficeValidationError": _ERRORS,
    "OfficeValidationMode": _OPTIONS,
    "OfficeWarning": _MODELS,
    "OfficeWorkerError": _ERRORS,
    "TagMismatchPolicy": _OPTIONS,
    "export_docx": _BACKEND,
    "export_docx_async": _BACKEND,
    "export_pptx": _BACKEND,
    "export_pptx_async": _BACKEND,
    "import_docx": _BACKEND,
    "import_docx_async": _BACKEND,
    "import_pptx": _BACKEND,
    "import_pptx_async": _BACKEND,
    "stream_docx": _BACKEND,
    "stream_pptx": _BACKEND,
}

__all__ = [
    "DocumentSink",
    "DocumentSource",
    "ExtraTranslationPolicy",
    "MissingTranslationPolicy",
    "OfficeCancelledError",
    "OfficeError",
    "OfficeExportOptions",
    "OfficeExportResult",
    "OfficeImportOptions",
    "OfficePackageError",
    "OfficeProtocolError",
    "OfficeProtocolVersionError",
    "OfficeReinsertionError",
    "OfficeRuntimeInfo",
    "OfficeRuntimeUnavailable",
    "OfficeTimeoutError",
    "OfficeUnsupportedPackageError",
    "OfficeValidationError",
    "OfficeValidationMode",
    "OfficeWarning",
    "OfficeWorkerError",
    "TagMismatchPolicy",
    "export_docx",
    "export_docx_async",
    "export_pptx",
    "export_pptx_async",
    "import_docx",
    "import_docx_async",
    "import_pptx",
    "import_pptx_async",
    "stream_docx",
    "stream_pptx",
]


def __getattr__(name: str) -> Any:
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module 'varno.office' has no attribute {name!r}")
    return getattr(importlib.import_module(module), name)


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_EXPORTS))
