"""Writer of HTML documents.

Without a source file a document becomes a minimal page: its meta units in
the head, one element per unit in the body. With a source HTML file the
output is a copy of that file in which every element the HTML reader turned
into a unit carries that unit's translation instead of its text.

Re-insertion reads the source twice with libxml2's HTML parser in recovery
mode, in the encoding the page declares (`varno.parsers.html.page_encoding`).
The indexing pass calls the reader's own element operations, so it numbers
units exactly as the reader does, and records for each element its
start-tag ordinal and unit id in a private SQLite spool beside the
translations. The serializing pass counts start tags the same way and
writes each element's translation where its text stood; whitespace around
a replaced text is kept. Everything else is the source as written: the
text, comments, doctype and tags around the translated elements, and
untouched units whole (`varno.exporters.html.raw_tags`; a doctype loses
only its entities that point outside the page), the tags of a translated
block's inline elements (`varno.exporters.html.source_tags`) and the
encoding the page declares (`varno.exporters.html.encoding`); nothing the
parser implies is added. Where the parser placed some text elsewhere than
the source has it (`varno.exporters.html.copy_check`), the page is written
a second time from the parser's events. Neither pass holds the tree, the
source or the output in memory. The output is committed atomically, and
only when the source did not change between the passes.

The rooms of the writer: the indexing pass and its spool
(`varno.exporters.html.spool`), the serializing pass
(`varno.exporters.html.serializer`), the placing of inline codes
(`varno.exporters.html.codes`), the page's encodings
(`varno.exporters.html.page_codec`) and the vocabulary they share
(`varno.exporters.html.kinds`); this module holds the doors and the choice
between a minimal page and a copy of the source.

Errors: `TypeError` for wrong argument types, `ValueError` for unusable
output paths and locale sets, `RuntimeError` with fixed texts when the two
passes disagree or the source changes, `AsyncExportCancelled` when the
cancellation event is set. A document with several target locales and none
selected becomes one file per locale, `index.<locale>.html`.
"""

from __future__ import annotations

import os
import re
import tempfile
from collections.abc import Coroutine
from dataclasses import field
from pathlib import Path
from typing import Any, Final

from varno.type_checks import checked_bool as _check_bool
from varno.type_checks import expected_type_error as _type_error
from varno.data.structure import Data
from varno.data.targets import StreamingTargetSplit
from varno.export_projection import prepare_checked_document
from varno.exporters.html.encoding import EncodedWriter
from varno.exporters.html.wide_source import utf8_copy, wide_source
from varno.exporters.input_checks import check_document, close_unit_items
from varno.exporters.source_export import SourceExportJob
from varno.io.atomic import atomic_output_path, raise_if_cancelled, run_cancellable_export
from varno.io.target_journal import journaled_targets
from varno.io.filenames import FILENAME_COLLISION, LocaleFilenameError, locale_output_names
from varno.io.input_files import input_path
from varno.types.content import TagSyntax
from varno.exporters.html.kinds import Structure, MAX_TARGET_LOCALES, MAX_TARGET_LOCALES as _MAX_TARGET_LOCALES, READ_CHUNK_BYTES, READ_CHUNK_BYTES as _READ_CHUNK_BYTES, TextReader, TextReader as _TextReader, TextWriter, TextWriter as _TextWriter
from varno.exporters.html.page_codec import is_ascii_file, source_codec, declared_xml_encoding
from varno.exporters.html.codes import escape, escape as _escape, rebuild_inline, rebuild_inline as _rebuild_inline
from varno.exporters.html.spool import HtmlExportSpool, HtmlExportSpool as _HtmlExportSpool, SPOOL_PREFIX, selected_items
from varno.exporters.html.kinds import ExtractItem as ExtractItem

__all__ = ["export_html", "export_html_async"]


_NEEDS_SELECTED_LOCALE: Final = "HTML export needs a selected target locale for a single output path"
_COLLIDING_NAMES: Final = "Target locales produce colliding HTML filenames"
_UNSAFE_LOCALE: Final = "Unsafe target locale for HTML filename: "
_SOURCE_CHANGED: Final = "source HTML changed while it was being exported"

# An element name taken from a unit id must be a plain HTML name; anything
# else would change the markup of the page.
_ELEMENT_NAME: Final = re.compile(r"[A-Za-z][A-Za-z0-9-]*")
_UNIT_NUMBER: Final = re.compile(r"[0-9]+")


# --- entry points -------------------------------------------------------------


def export_html(document: Structure, filepath: Any, source_html: Any = None, *, resolve_placeholders: bool = True) -> None:
    """Write `document` as HTML at `filepath` (a directory for several locales)."""
    check_document(document)
    _check_bool(resolve_placeholders)
    export_html_checked(document, filepath, source_html, resolve_placeholders=resolve_placeholders)


def export_html_checked(
    document: Structure, filepath: Any, source_html: Any = None, *, resolve_placeholders: bool = True
) -> None:
    """`export_html` with the document and the flag checked by the caller (the write door)."""
    _write_html(document, filepath, source_html, resolve_placeholders=resolve_placeholders, cancellation=None)


def export_html_async(
    document: Structure, filepath: Any, source_html: Any = None, *, resolve_placeholders: bool = True
) -> Coroutine[Any, Any, None]:
    """`export_html` on a worker thread; cancelling the await stops the worker."""
    check_document(document)
    _check_bool(resolve_placeholders)
    return export_html_async_checked(document, filepath, source_html, resolve_placeholders=resolve_placeholders)


def export_html_async_checked(
    document: Structure, filepath: Any, source_html: Any = None, *, resolve_placeholders: bool = True
) -> Coroutine[Any, Any, None]:
    """`export_html_async` with its arguments checked by the caller."""
    return _export_html_async(document, filepath, source_html, resolve_placeholders)


async def _export_html_async(document: Structure, filepath: Any, source_html: Any, resolve_placeholders: bool) -> None:
    worker = SourceExportJob(_write_html, document, filepath, source_html, resolve_placeholders)
    await run_cancellable_export(worker.run)


def _export_html(document: Any, filepath: Any, source_html: Any, *, resolve_placeholders: bool, cancellation: Any) -> None:
    """HTML regeneration's export: `_write_html` of arguments checked here."""
    checked = check_document(document)
    _check_bool(resolve_placeholders)
    _write_html(checked, filepath, source_html, resolve_placeholders=resolve_placeholders, cancellation=cancellation)


def _write_html(document: Structure, filepath: Any, source_html: Any, *, resolve_placeholders: bool, cancellation: Any) -> None:
    """The one body of every HTML export and of HTML regeneration, of a
    checked document and flag."""
    prepared = prepare_checked_document(document, resolve_placeholders=resolve_placeholders)
    syntax = _code_syntax(prepared)
    output = Path(filepath)
    target_locales = tuple(prepared.target_locales)
    if prepared.target_locale is not None or not target_locales:
        _export_html_single(prepared, output, source_html, cancellation, syntax)
        return
    if output.suffix:
        raise ValueError(_NEEDS_SELECTED_LOCALE)
    # The listed locales are named before a unit is read; the split may find
    # more in the units' own targets, and those are named before any file
    # is written, so a bad locale never leaves a partial set behind.
    _locale_output_names(target_locales)
    with StreamingTargetSplit(prepared, _cancellation=cancellation) as documents:
        names = _locale_output_names(tuple(documents))
        output.mkdir(parents=True, exist_ok=True)
        # The pages of the locales are one write: a failure puts back every one.
        with journaled_targets():
            for locale, locale_document in documents.items():
                raise_if_cancelled(cancellation)
                _export_html_single(locale_document, output / names[locale], source_html, cancellation, syntax)


def _export_html_single(
    document: Structure, path: Path, source_html: Any, cancellation: Any, syntax: TagSyntax = TagSyntax.HTML
) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    if source_html is not None:
        _export_from_source(document, path, input_path(source_html), cancellation, syntax)
    else:
        _export_minimal(document, path, cancellation, syntax)


_INPUT_SYNTAXES: Final[dict[str, TagSyntax]] = {
    "tmx": TagSyntax.TMX_14,
    "idml": TagSyntax.IDML,
    "docx": TagSyntax.DOCX,
    "pptx": TagSyntax.PPTX,
}


def _code_syntax(document: Structure) -> TagSyntax:
    """The markup of a document's inline codes: HTML for a document read
    from HTML (or made in memory), else the format it was read from, whose
    elements (XLIFF's `g`, say) are no HTML and must not reach a page."""
    extensions: object = getattr(document, "extensions", None)
    if not isinstance(extensions, dict):
        return TagSyntax.HTML
    input_format = extensions.get("input_format")
    if input_format == "xliff":
        version = extensions.get("xliff_version")
        return TagSyntax.XLIFF_12 if version in (None, "1.2", "1.0", "1.1") else TagSyntax.XLIFF_20
    if isinstance(input_format, str):
        return _INPUT_SYNTAXES.get(input_format, TagSyntax.HTML)
    return TagSyntax.HTML


def _locale_output_names(locales: tuple[str, ...]) -> dict[str, str]:
    if len(locales) > MAX_TARGET_LOCALES:
        raise ValueError("HTML export supports at most " + str(MAX_TARGET_LOCALES) + " target locales")
    unique: list[str] = []
    seen: set[str] = set()
    for locale in locales:
        if locale not in seen:
            seen.add(locale)
            unique.append(locale)
    try:
        pairs = locale_output_names(unique, prefix="index.", suffix=".html")
    except LocaleFilenameError as error:
        if error.reason == FILENAME_COLLISION:
            raise ValueError(_COLLIDING_NAMES) from error
        raise ValueError(_UNSAFE_LOCALE + repr(error.locale)) from error
    return dict(pairs)


def _html_id_field(unit_id: str) -> str | None:
    """The element field of an id of the HTML reader ("html:<field>:<n>"), else None."""
    fields = unit_id.split(":")
    if len(fields) == 3 and fields[0] == "html" and _UNIT_NUMBER.fullmatch(fields[2]) is not None:
        return fields[1]
    return None


def _is_meta_id(unit_id: str) -> bool:
    field = _html_id_field(unit_id)
    return field is not None and field.startswith("meta.")


def _is_image_id(unit_id: str) -> bool:
    return _html_id_field(unit_id) == "img.alt"


def _extract_tag_from_id(unit_id: str) -> str:
    """The element of a unit: the one an id of the HTML reader names; a unit
    read from another format is a paragraph, whatever its id looks like
    ("docx:body:p/0" names no HTML element)."""
    fields = unit_id.split(":")
    if len(fields) < 2 or fields[0] != "html" or _ELEMENT_NAME.fullmatch(fields[1]) is None:
        return "p"
    return fields[1]


def _copy_text(source: TextReader, destination: TextWriter, cancellation: Any) -> None:
    while True:
        chunk = source.read(READ_CHUNK_BYTES)
        if not chunk:
            return
        raise_if_cancelled(cancellation)
        destination.write(chunk)


# --- minimal page ---------------------------------------------------------------


def _export_minimal(document: Structure, output: Path, cancellation: Any, syntax: TagSyntax = TagSyntax.HTML) -> None:
    """A small page: meta units in the head, one element per unit in the body."""
    target_locale = document.target_locale
    language = target_locale if isinstance(target_locale, str) and target_locale else document.source_locale or ""
    with (
        tempfile.TemporaryFile("w+", encoding="utf-8", newline="\n") as head,
        tempfile.TemporaryFile("w+", encoding="utf-8", newline="\n") as body,
    ):
        items = selected_items(document)
        try:
            for unit_id, unit in items:
                raise_if_cancelled(cancellation)
                _write_minimal_unit(unit_id, unit, head, body, syntax)
        finally:
            close_unit_items(items)
        head.seek(0)
        body.seek(0)
        with atomic_output_path(output, "w", cancellation=cancellation, encoding="utf-8", newline="\n") as handle:
            handle.write(
                "\n".join(("<!DOCTYPE html>", '<html lang="' + escape(language) + '">', "<head>", '<meta charset="utf-8">', ""))
            )
            _copy_text(head, handle, cancellation)
            handle.write("</head>\n<body>\n")
            _copy_text(body, handle, cancellation)
            handle.write("</body>\n</html>")


def _write_minimal_unit(
    unit_id: str, unit: Data, head: TextWriter, body: TextWriter, syntax: TagSyntax = TagSyntax.HTML
) -> None:
    text = unit.target if unit.target is not None else unit.source
    if _is_meta_id(unit_id):
        name_value: object = unit.extensions.get("meta_name", "")
        if not isinstance(name_value, str):
            raise _type_error("str", name_value)
        head.write('<meta name="' + escape(name_value) + '" content="' + escape(text) + '">\n')
        return
    if _is_image_id(unit_id):
        return
    name = _extract_tag_from_id(unit_id)
    tags = unit.tags
    if tags is not None and tags.source_parts:
        content = rebuild_inline(unit, unit.target is not None, syntax)
    else:
        content = escape(text)
    body.write("<" + name + ">" + content + "</" + name + ">\n")


# --- re-insertion ---------------------------------------------------------------


def _source_fingerprint(path: Path) -> tuple[int, int, int, int, int]:
    status = os.stat(path)
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns, status.st_ctime_ns


def _export_from_source(
    document: Structure, output: Path, source: Path, cancellation: Any, syntax: TagSyntax = TagSyntax.HTML
) -> None:
    """Write `source` to `output` with the document's translations in place."""
    raise_if_cancelled(cancellation)
    wide = wide_source(source)
    if wide is None:
        _export_read_source(document, output, source, source, None, cancellation, syntax)
        return
    with tempfile.TemporaryDirectory(prefix=SPOOL_PREFIX) as directory:
        copy = Path(directory) / "page.html"
        utf8_copy(source, wide[0], copy, cancellation, wide[1])
        _export_read_source(document, output, source, copy, wide[0], cancellation, syntax)


def _export_read_source(
    document: Structure,
    output: Path,
    source: Path,
    read: Path,
    wide: str | None,
    cancellation: Any,
    syntax: TagSyntax,
) -> None:
    """Write the page `read` holds (`source`, or its UTF-8 copy when the
    source is in the `wide` codec) to `output`."""
    first = _source_fingerprint(source)
    with HtmlExportSpool(cancellation) as spool:
        if not spool.index_source(read):
            _export_minimal(document, output, cancellation, syntax)
            return
        spool.add_units(document, syntax, source)
        if _source_fingerprint(source) != first:
            raise RuntimeError(_SOURCE_CHANGED)
        declared_first = declared_xml_encoding(read)
        if declared_first is not None:
            # The XML declaration comes first in the page, before any meta.
            spool.declared_charset = declared_first
            spool.head_declares_encoding = True
        spool.source_codec = source_codec(read, spool.declared_charset)
        codec = spool.settle_output_encoding(is_ascii_file(read, cancellation))
        if wide is not None:
            # Written back in its own encoding, which every character has,
            # the page says what it said.
            codec = wide
            spool.keeps_declarations = True
            spool.adds_declaration = False
        with atomic_output_path(output, "wb", cancellation=cancellation) as handle:
            target_locale = document.target_locale
            writer = EncodedWriter(handle, codec)
            if not spool.write_document(read, writer, target_locale=target_locale, codec=codec, copies_source=True):
                # The parser placed some text elsewhere than the source has
                # it: the page is written from the parser's events instead.
                handle.seek(0)
                handle.truncate()
                writer = EncodedWriter(handle, codec)
                spool.write_document(read, writer, target_locale=target_locale, codec=codec)
            writer.finish()
            if _source_fingerprint(source) != first:
                raise RuntimeError(_SOURCE_CHANGED)
        spool.report_unmatched(source)
