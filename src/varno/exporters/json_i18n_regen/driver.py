"""One JSON i18n regeneration, from the call to the committed file.

The input is read once, and its text held: one pass checks it as JSON and
finds its top-level members, the document's target texts are gathered by
path, and the output is the input's text with only the replaced string
values changed: indentation, escapes, number spellings, the final line end
and a byte order mark all stay. The output is atomic: a failure or a
cancellation leaves the target as it was.
"""

from __future__ import annotations

import codecs
import re
from pathlib import Path
from typing import Any

from varno.type_checks import checked_str
from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.json_i18n_regen.index import index_document, index_document as _index_document, Replacements
from varno.exporters.json_i18n_regen.layout import is_multilingual, is_multilingual as _is_multilingual, scan_top_level, watched_root_names, watched_root_names as _watched_root_names
from varno.exporters.json_i18n_regen.limits import (
    MAX_INDENT, MAX_INDENT as _MAX_INDENT,
    MAX_LOCALE_CHARS, MAX_LOCALE_CHARS as _MAX_LOCALE_CHARS,
    MAX_TARGET_LOCALES, MAX_TARGET_LOCALES as _MAX_TARGET_LOCALES,
)
from varno.exporters.json_i18n_regen.multilingual import cloned_locales, cloned_locales as _clone_locales, splice_multilingual
from varno.exporters.json_i18n_regen.splice import Output, splice, writes_ascii_only
from varno.io.atomic import atomic_output_path
from varno.io.decode_faults import decode_refusal
from varno.io.input_files import input_path, open_input

_WRITE_BATCH_PIECES = 4096
_LONE_SURROGATE = re.compile(r"[\ud800-\udfff]")
_NEEDS_SELECTED_LOCALE = "JSON i18n regeneration needs a selected target locale for a file with one language"


def _normalize_indent(indent: int) -> int:
    if indent > MAX_INDENT:
        raise ValueError("JSON indentation exceeds the " + str(MAX_INDENT) + "-space safety limit")
    return max(indent, 0)


def _target_locales(document: BaseStructure | StreamingStructure, selected_locale: str | None) -> tuple[str, ...]:
    candidates: list[object]
    if selected_locale is not None:
        candidates = [selected_locale]
    elif document.target_locales:
        candidates = list(document.target_locales)
    elif document.target_locale is not None:
        candidates = [document.target_locale]
    else:
        candidates = []
    if len(candidates) > MAX_TARGET_LOCALES:
        raise ValueError("JSON i18n regeneration supports at most " + str(MAX_TARGET_LOCALES) + " target locales")
    unique: list[str] = []
    for candidate in candidates:
        locale = checked_str(candidate)
        if locale in unique:
            continue
        if len(locale) > MAX_LOCALE_CHARS:
            raise ValueError("JSON i18n locale exceeds the 1024-character safety limit")
        unique.append(locale)
    return tuple(unique)


def _read_text(path: Path) -> tuple[str, bool]:
    """The file's text without its byte order mark, and whether it had one."""
    with open_input(path, "rb") as stream:
        data = stream.read()
    bom = data.startswith(codecs.BOM_UTF8)
    try:
        return data.decode("utf-8-sig"), bom
    except UnicodeDecodeError:
        raise decode_refusal(path, "utf-8-sig", "JSON input", "UTF-8") from None


def _write_pieces(output: Any, pieces: list[str], bom: bool) -> None:
    if bom:
        output.write(codecs.BOM_UTF8)
    for start in range(0, len(pieces), _WRITE_BATCH_PIECES):
        batch = "".join(pieces[start : start + _WRITE_BATCH_PIECES])
        try:
            encoded = batch.encode("utf-8")
        except UnicodeEncodeError:
            encoded = _escaped_surrogates(batch).encode("utf-8")
        output.write(encoded)


def _escaped_surrogates(text: str) -> str:
    """`text` with each lone surrogate written as its JSON escape, which
    reads back to the same text: UTF-8 has no form for one, and one can come
    only from a replaced string, so it stands inside a string literal."""
    return _LONE_SURROGATE.sub(lambda found: "\\u" + format(ord(found.group()), "04x"), text)


def regenerate_json_i18n_file(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    indent: int,
    cancellation: Any,
) -> None:
    # The file keeps its own layout: the indentation is only checked, for
    # the callers that still pass one.
    _normalize_indent(indent)
    source_path = input_path(original_filepath)
    selected = target_locale if target_locale else document.target_locale
    locales = _target_locales(document, selected)
    watched = watched_root_names(document.source_locale, locales)
    text, bom = _read_text(source_path)
    top = scan_top_level(text, document.source_locale, watched, cancellation, str(source_path))
    multilingual = is_multilingual(top.layout, document, locales)
    if not multilingual and selected is None and len(locales) > 1:
        # One tree can hold one language: writing it through the slot for
        # no locale would report success for a copy left untranslated.
        raise ValueError(_NEEDS_SELECTED_LOCALE)
    index_locales: tuple[str | None, ...] = locales if multilingual else (selected,)
    replacements = Replacements(index_locales, selected)
    index_document(document, replacements, cancellation)
    output = Output(writes_ascii_only(text))
    if multilingual:
        clones = cloned_locales(top.layout, locales)
        splice_multilingual(text, top, replacements, locales, clones, output, cancellation)
    else:
        splice(text, 0, len(text), (), replacements.tables[selected], output, cancellation)
    with atomic_output_path(Path(output_path), "wb", cancellation=cancellation) as stream:
        _write_pieces(stream, output.pieces, bom)
_regenerate_json_i18n = regenerate_json_i18n_file
