"""HTML, IDML, JSON i18n, DOCX and PPTX imports.

The HTML, IDML and JSON i18n roads build the format's extractor and hand
its items to the document assembly. The DOCX and PPTX roads forward
everything to the Office package, loaded at their first call. The public
entry points are faces over the format table (`varno.importers.entry_points`).
"""

from __future__ import annotations

import importlib
import os
from typing import TYPE_CHECKING, Any

from varno.data.structure import BaseStructure, StreamingStructure
from varno.importers.assembly import (
    build_html_structure, build_html_structure as _build_html_structure,
    build_idml_structure, build_idml_structure as _build_idml_structure,
    build_json_i18n_structure, build_json_i18n_structure as _build_json_i18n_structure,
    collect_items, collect_items as _collect_items,
    prime_items, prime_items as _prime_items,
    streaming_structure, streaming_structure as _streaming_structure,
)
from varno.importers.checks import check_flag, check_input_path
from varno.io.input_files import require_regular_file
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.data.read_options import ReadOptions
from varno.type_checks import checked_optional_str, checked_str

if TYPE_CHECKING:
    # Each format's reader loads with the first file of that format.
    from varno.parsers.html.extraction import HtmlExtractor
    from varno.parsers.idml.extraction import IdmlExtractor
    from varno.parsers.json_i18n.extraction import JsonI18nExtractor

_LABELS = {"html": "Parsing HTML", "idml": "Parsing IDML", "json_i18n": "Parsing JSON"}
_OFFICE_PACKAGE = "varno.office"
_OFFICE_EARLY_START = "varno.office.early_start"


def _build(kind: str, extractor: Any, parsed: dict[str, Any]) -> BaseStructure:
    if kind == "html":
        return build_html_structure(extractor, parsed)
    if kind == "idml":
        return build_idml_structure(extractor, parsed)
    return build_json_i18n_structure(extractor, parsed)


def _import(kind: str, extractor: Any, progress: bool, options: ReadOptions) -> BaseStructure:
    check_flag(progress)
    return import_extracted(kind, extractor, progress, options)


def import_extracted(kind: str, extractor: Any, progress: bool, options: ReadOptions) -> BaseStructure:
    """The whole document of an HTML, IDML or JSON i18n extractor (`kind`)."""
    # A JSON i18n unit's extensions are its input format and path alone,
    # never an XLIFF unit's identity: they are not asked for (which would
    # build the deferred extensions of every unit).
    items = extractor.extract(**options.keywords())
    return _build(kind, extractor, collect_items(items, _LABELS[kind], progress, merge_xliff=kind != "json_i18n"))


def stream_extracted(kind: str, extractor: Any, options: ReadOptions) -> StreamingStructure:
    """The streaming document of an HTML, IDML or JSON i18n extractor."""
    items = prime_items(iter(extractor.extract(**options.keywords())))
    return streaming_structure(_build(kind, extractor, {}), items)


def bridge_extracted(extractor: Any, options: ReadOptions) -> AsyncExtractionBridge[Any]:
    """The asynchronous stream of an extractor's units."""
    bridge: AsyncExtractionBridge[Any] = extractor.extract_async(**options.keywords())
    return bridge


def html_extractor(filepath: object, source_locale: object, target_locale: object) -> HtmlExtractor:
    from varno.parsers.html.extraction import HtmlExtractor

    return HtmlExtractor(check_input_path(filepath), checked_str(source_locale), checked_optional_str(target_locale))


def idml_extractor(filepath: object, source_locale: object, target_locale: object) -> IdmlExtractor:
    from varno.parsers.idml.extraction import IdmlExtractor

    return IdmlExtractor(check_input_path(filepath), checked_str(source_locale), checked_optional_str(target_locale))


def json_i18n_extractor(
    filepath: object, source_locale: object, target_locale: object, target_filepath: object, target_filepaths: object
) -> JsonI18nExtractor:
    from varno.parsers.json_i18n.extraction import JsonI18nExtractor

    return JsonI18nExtractor(
        check_input_path(filepath), checked_str(source_locale), checked_optional_str(target_locale),
        checked_optional_str(target_filepath), target_filepaths,
    )


# The roads of the three extractor formats with their arguments checked by
# the caller, as the format table calls them.


def import_html_checked(
    filepath: str, source_locale: str, target_locale: str | None, progress: bool, options: ReadOptions
) -> BaseStructure:
    return import_extracted("html", html_extractor(filepath, source_locale, target_locale), progress, options)


def stream_html_checked(filepath: str, source_locale: str, target_locale: str | None, options: ReadOptions) -> StreamingStructure:
    return stream_extracted("html", html_extractor(filepath, source_locale, target_locale), options)


def import_html_async_checked(
    filepath: str, source_locale: str, target_locale: str | None, options: ReadOptions
) -> AsyncExtractionBridge[Any]:
    return bridge_extracted(html_extractor(filepath, source_locale, target_locale), options)


def import_idml_checked(
    filepath: str, source_locale: str, target_locale: str | None, progress: bool, options: ReadOptions
) -> BaseStructure:
    return import_extracted("idml", idml_extractor(filepath, source_locale, target_locale), progress, options)


def stream_idml_checked(filepath: str, source_locale: str, target_locale: str | None, options: ReadOptions) -> StreamingStructure:
    return stream_extracted("idml", idml_extractor(filepath, source_locale, target_locale), options)


def import_idml_async_checked(
    filepath: str, source_locale: str, target_locale: str | None, options: ReadOptions
) -> AsyncExtractionBridge[Any]:
    return bridge_extracted(idml_extractor(filepath, source_locale, target_locale), options)


def import_json_i18n_checked(
    filepath: str,
    source_locale: str,
    target_locale: str | None,
    target_filepath: str | None,
    target_filepaths: Any,
    progress: bool,
    options: ReadOptions,
) -> BaseStructure:
    extractor = json_i18n_extractor(filepath, source_locale, target_locale, target_filepath, target_filepaths)
    return import_extracted("json_i18n", extractor, progress, options)


def stream_json_i18n_checked(
    filepath: str,
    source_locale: str,
    target_locale: str | None,
    target_filepath: str | None,
    target_filepaths: Any,
    options: ReadOptions,
) -> StreamingStructure:
    extractor = json_i18n_extractor(filepath, source_locale, target_locale, target_filepath, target_filepaths)
    return stream_extracted("json_i18n", extractor, options)


def import_json_i18n_async_checked(
    filepath: str,
    source_locale: str,
    target_locale: str | None,
    target_filepath: str | None,
    target_filepaths: Any,
    options: ReadOptions,
) -> AsyncExtractionBridge[Any]:
    extractor = json_i18n_extractor(filepath, source_locale, target_locale, target_filepath, target_filepaths)
    return bridge_extracted(extractor, options)


# --- Office documents ---------------------------------------------------------------


def _office_package() -> Any:
    """The Office package, loaded at the first DOCX or PPTX read."""
    try:
        import varno.office as package
    except ModuleNotFoundError as error:
        if error.name != _OFFICE_PACKAGE:
            raise
        raise ImportError(f"DOCX and PPTX import needs the Office package {_OFFICE_PACKAGE}, which is not installed") from error
    return package


def _begin_office_read(
    kind: str, filepath: object, source_locale: object, target_locale: object, office_options: object
) -> Any:
    """The module that sent the extraction of this read ahead to the worker,
    while the rest of the Office road loads; None when it sent nothing."""
    try:
        early: Any = importlib.import_module(_OFFICE_EARLY_START)
    except ModuleNotFoundError as error:
        # Without the Office package the read itself says what is missing.
        if error.name not in (_OFFICE_PACKAGE, _OFFICE_EARLY_START):
            raise
        return None
    return early if early.begin(kind, filepath, source_locale, target_locale, office_options) else None


def _office_source(filepath: object) -> None:
    # A path must name a regular file; a stream is read as it is.
    if isinstance(filepath, (str, os.PathLike)):
        require_regular_file(os.fsdecode(filepath))


def import_office_checked(
    kind: str,
    filepath: Any,
    source_locale: str,
    target_locale: str | None,
    office_options: Any,
    progress: bool,
    options: ReadOptions,
) -> BaseStructure:
    """`import_docx` (`kind` "docx") or `import_pptx` with its arguments
    checked by the caller."""
    _office_source(filepath)
    early = _begin_office_read(kind, filepath, source_locale, target_locale, office_options)
    try:
        package = _office_package()
        read = package.import_docx if kind == "docx" else package.import_pptx
        document: BaseStructure = read(
            filepath, source_locale, target_locale, options=office_options, progress=progress, **options.keywords()
        )
    finally:
        if early is not None:
            early.end()
    return document


def stream_office_checked(
    kind: str,
    filepath: Any,
    source_locale: str,
    target_locale: str | None,
    office_options: Any,
    progress: bool,
    options: ReadOptions,
) -> StreamingStructure:
    """`stream_docx` or `stream_pptx` with its arguments checked by the caller."""
    _office_source(filepath)
    package = _office_package()
    read = package.stream_docx if kind == "docx" else package.stream_pptx
    document: StreamingStructure = read(
        filepath, source_locale, target_locale, options=office_options, progress=progress, **options.keywords()
    )
    return document


def import_office_async_checked(
    kind: str, filepath: Any, source_locale: str, target_locale: str | None, office_options: Any, options: ReadOptions
) -> Any:
    """`import_docx_async` or `import_pptx_async` with its arguments checked by the caller."""
    _office_source(filepath)
    package = _office_package()
    read = package.import_docx_async if kind == "docx" else package.import_pptx_async
    return read(filepath, source_locale, target_locale, options=office_options, **options.keywords())
