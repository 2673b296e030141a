"""HTML, IDML, JSON i18n, DOCX and PPTX imports.

The HTML, IDML and JSON i18n entry points build the format's extractor and
hand its items to the document assembly. The DOCX and PPTX entry points
forward everything to the Office package, loaded at their first call.
"""

from __future__ import annotations

import importlib
import os
from typing import Any

from varno.data.structure import BaseStructure, StreamingStructure
from varno.importers.assembly import (
    _build_html_structure,
    _build_idml_structure,
    _build_json_i18n_structure,
    _collect_items,
    _prime_items,
    _streaming_structure,
)
from varno.importers.checks import check_flag, check_input_path, check_reader_options, reader_options
from varno.io.input_files import require_regular_file
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.parsers.html.extraction import HtmlExtractor
from varno.parsers.idml.extraction import IdmlExtractor
from varno.parsers.json_i18n.extraction import JsonI18nExtractor
from varno.types.content import TagSyntax, UnsupportedTagPolicy

_LABELS = {"html": "Parsing HTML", "idml": "Parsing IDML", "json_i18n": "Parsing JSON"}
_OFFICE_PACKAGE = "varno.office"

# The six reader options in the order `reader_options` takes them.
_Reader = tuple[bool, TagSyntax, UnsupportedTagPolicy, bool, bool, Any]



def _build(kind: str, extractor: Any, parsed: dict[str, Any]) -> BaseStructure:
    if kind == "html":
        return _build_html_structure(extractor, parsed)
    if kind == "idml":
        return _build_idml_structure(extractor, parsed)
    return _build_json_i18n_structure(extractor, parsed)


def _import(kind: str, extractor: Any, progress: bool, options: dict[str, Any]) -> BaseStructure:
    check_flag(progress)
    return _build(kind, extractor, _collect_items(extractor.extract(**options), _LABELS[kind], progress))


def _stream(kind: str, extractor: Any, options: dict[str, Any]) -> StreamingStructure:
    items = _prime_items(iter(extractor.extract(**options)))
    return _streaming_structure(_build(kind, extractor, {}), items)


def _bridge(extractor: Any, options: dict[str, Any]) -> AsyncExtractionBridge[Any]:
    bridge: AsyncExtractionBridge[Any] = extractor.extract_async(**options)
    return bridge


def import_html(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    options = reader_options(
        include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
    )
    return _import("html", HtmlExtractor(check_input_path(filepath), source_locale, target_locale), progress, options)


def stream_html(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    options = reader_options(
        include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
    )
    return _stream("html", HtmlExtractor(check_input_path(filepath), source_locale, target_locale), options)


def import_html_async(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[Any]:
    options = reader_options(
        include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
    )
    return _bridge(HtmlExtractor(check_input_path(filepath), source_locale, target_locale), options)


def import_idml(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    options = reader_options(
        include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
    )
    return _import("idml", IdmlExtractor(check_input_path(filepath), source_locale, target_locale), progress, options)


def stream_idml(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    options = reader_options(
        include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
    )
    return _stream("idml", IdmlExtractor(check_input_path(filepath), source_locale, target_locale), options)


def import_idml_async(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[Any]:
    options = reader_options(
        include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
    )
    return _bridge(IdmlExtractor(check_input_path(filepath), source_locale, target_locale), options)


def import_json_i18n(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    target_filepath: str | None = None,
    target_filepaths: Any = None,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    options = reader_options(
        include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
    )
    extractor = JsonI18nExtractor(check_input_path(filepath), source_locale, target_locale, target_filepath, target_filepaths)
    return _import("json_i18n", extractor, progress, options)


def stream_json_i18n(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    target_filepath: str | None = None,
    target_filepaths: Any = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    options = reader_options(
        include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
    )
    extractor = JsonI18nExtractor(check_input_path(filepath), source_locale, target_locale, target_filepath, target_filepaths)
    return _stream("json_i18n", extractor, options)


def import_json_i18n_async(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    target_filepath: str | None = None,
    target_filepaths: Any = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[Any]:
    options = reader_options(
        include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
    )
    extractor = JsonI18nExtractor(check_input_path(filepath), source_locale, target_locale, target_filepath, target_filepaths)
    return _bridge(extractor, options)


# --- Office documents ---------------------------------------------------------------


def _office(name: str) -> Any:
    try:
        package = importlib.import_module(_OFFICE_PACKAGE)
    except ModuleNotFoundError as error:
        if error.name != _OFFICE_PACKAGE:
            raise
        raise ImportError(f"DOCX and PPTX import needs the Office package {_OFFICE_PACKAGE}, which is not installed") from error
    return getattr(package, name)


def _office_import(name: str, arguments: tuple[Any, Any, Any], reader: _Reader, **options: Any) -> Any:
    """Check the reader options and hand everything to the Office package."""
    include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, syntaxes = reader
    common = reader_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, syntaxes)
    filepath, source_locale, target_locale = arguments
    if isinstance(filepath, (str, os.PathLike)):
        require_regular_file(os.fsdecode(filepath))
    return _office(name)(filepath, source_locale, target_locale, **options, **common)


def import_docx(
    filepath: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    arguments = (filepath, source_locale, target_locale)
    document: BaseStructure = _office_import("import_docx", arguments, reader, options=options, progress=progress)
    return document


def import_pptx(
    filepath: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    arguments = (filepath, source_locale, target_locale)
    document: BaseStructure = _office_import("import_pptx", arguments, reader, options=options, progress=progress)
    return document


def stream_docx(
    filepath: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    progress: bool = False,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    arguments = (filepath, source_locale, target_locale)
    document: StreamingStructure = _office_import("stream_docx", arguments, reader, options=options, progress=progress)
    return document


def stream_pptx(
    filepath: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    progress: bool = False,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    arguments = (filepath, source_locale, target_locale)
    document: StreamingStructure = _office_import("stream_pptx", arguments, reader, options=options, progress=progress)
    return document


def import_docx_async(
    filepath: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _office_import("import_docx_async", (filepath, source_locale, target_locale), reader, options=options)


def import_pptx_async(
    filepath: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> Any:
    reader = (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
    return _office_import("import_pptx_async", (filepath, source_locale, target_locale), reader, options=options)
