"""One JSON i18n regeneration, from the call to the committed file.

The input is read up to three times and never held: once to learn its
layout, once to spool the source root when a locale root must be cloned,
and once to rewrite it; the document's units are spooled into the
replacement index in between. The output is atomic: a failure or a
cancellation leaves the target as it was and no temporary directory.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

from varno.compat import checked_str
from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.json_i18n_regen.index import _index_document, _ReplacementIndex
from varno.exporters.json_i18n_regen.layout import _inspect_root, _is_multilingual, _open_input, _watched_root_names
from varno.exporters.json_i18n_regen.limits import _MAX_INDENT, _MAX_LOCALE_CHARS, _MAX_TARGET_LOCALES
from varno.exporters.json_i18n_regen.multilingual import (
    _clone_locales,
    _spool_source_root,
    _write_multilingual_document,
)
from varno.exporters.json_i18n_regen.rewrite import _write_value
from varno.io.atomic import atomic_output_path
from varno.io.legacy_json_stream import _JsonStreamReader

_NEEDS_SELECTED_LOCALE = "JSON i18n regeneration needs a selected target locale for a file with one language"


def _normalize_indent(indent: int) -> int:
    if indent > _MAX_INDENT:
        raise ValueError("JSON indentation exceeds the " + str(_MAX_INDENT) + "-space safety limit")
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
    if len(candidates) > _MAX_TARGET_LOCALES:
        raise ValueError("JSON i18n regeneration supports at most " + str(_MAX_TARGET_LOCALES) + " target locales")
    unique: list[str] = []
    for candidate in candidates:
        locale = checked_str(candidate)
        if locale in unique:
            continue
        if len(locale) > _MAX_LOCALE_CHARS:
            raise ValueError("JSON i18n locale exceeds the 1024-character safety limit")
        unique.append(locale)
    return tuple(unique)


def _regenerate_json_i18n(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    indent: int,
    cancellation: Any,
) -> None:
    width = _normalize_indent(indent)
    source_path = Path(original_filepath)
    selected = target_locale if target_locale else document.target_locale
    locales = _target_locales(document, selected)
    watched = _watched_root_names(document.source_locale, locales)
    layout = _inspect_root(source_path, document.source_locale, watched, cancellation)
    multilingual = _is_multilingual(layout, document, locales)
    if not multilingual and selected is None and len(locales) > 1:
        # One tree can hold one language: writing it through the slot for
        # no locale would report success for a copy left untranslated.
        raise ValueError(_NEEDS_SELECTED_LOCALE)
    index_locales: tuple[str | None, ...] = locales if multilingual else (selected,)
    with _ReplacementIndex(index_locales, selected) as replacements:
        _index_document(document, replacements, cancellation)
        clones: tuple[str, ...] = ()
        if multilingual:
            clones = _clone_locales(layout, locales)
            source = layout.source
            if clones and source is not None:
                _spool_source_root(source_path, replacements.root_spool_path, source, cancellation)
        with _open_input(source_path) as stream:
            with atomic_output_path(Path(output_path), "wb", cancellation=cancellation) as output:
                reader = _JsonStreamReader(stream)
                if multilingual:
                    _write_multilingual_document(
                        reader, output, replacements, layout, locales, clones, width, cancellation
                    )
                else:
                    _write_value(reader, output, replacements, (), selected, True, 0, width, cancellation)
                reader.ensure_finished()
                output.write(b"\n")
