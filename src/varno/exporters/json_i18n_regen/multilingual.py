"""Rewriting a multilingual JSON i18n file: each target locale's root with
that locale's texts, every other member copied.

A target locale with no root of its own, or whose root holds no object, gets
a copy of the source root in its texts: the source root is first copied,
compact, into the index's spool file and streamed back from there for each
clone, in place of the old value or appended after the last member. Roots
are matched as the JSON i18n reader matches them (`layout`). Errors:
`ValueError` when the source root cannot be found again, the reader's and
the value writer's parse errors otherwise.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

from varno.exporters.json_i18n_regen.index import _ReplacementIndex
from varno.exporters.json_i18n_regen.layout import (
    _TOP_LEVEL_SEPARATOR,
    _open_input,
    _read_raw_member_name,
    _root_key,
    _RootLayout,
    _RootMember,
)
from varno.exporters.json_i18n_regen.rewrite import (
    _DiscardWriter,
    _write_item_prefix,
    _write_json_string,
    _write_line_break,
    _write_name_separator,
    _write_raw_text,
    _write_value,
)
from varno.io.atomic import raise_if_cancelled
from varno.io.legacy_json_stream import _JsonStreamReader

_SOURCE_UNAVAILABLE = "Multilingual JSON source root is unavailable for target cloning"


def _clone_locales(layout: _RootLayout, locales: tuple[str, ...]) -> tuple[str, ...]:
    clones: list[str] = []
    for locale in locales:
        member = layout.members.get(_root_key(locale))
        if member is None or not member.is_object:
            clones.append(locale)
    return tuple(clones)


def _spool_source_root(source_path: Path, spool_path: Path, selection: _RootMember, cancellation: Any) -> None:
    with _open_input(source_path) as stream, spool_path.open("wb") as spool:
        reader = _JsonStreamReader(stream)
        reader.expect("{")
        reader.skip_whitespace()
        if reader.peek() == "}":
            raise ValueError(_SOURCE_UNAVAILABLE)
        count = 0
        while True:
            raise_if_cancelled(cancellation)
            name = reader.read_member_name()
            reader.expect(":")
            if name == selection.name:
                count += 1
                if count == selection.occurrence:
                    _write_value(reader, spool, None, (), None, False, 0, None, cancellation)
                    return
            reader.skip_value()
            reader.skip_whitespace()
            separator = reader.take()
            if separator == "}":
                break
            if separator != ",":
                reader.fail(_TOP_LEVEL_SEPARATOR)
            reader.skip_whitespace()
    raise ValueError(_SOURCE_UNAVAILABLE)


def _write_cloned_root(
    spool_path: Path,
    output: Any,
    replacements: _ReplacementIndex,
    locale: str,
    depth: int,
    indent: int,
    cancellation: Any,
) -> None:
    with spool_path.open("r", encoding="utf-8", newline="") as stream:
        reader = _JsonStreamReader(stream)
        _write_value(reader, output, replacements, (), locale, True, depth, indent, cancellation)
        reader.ensure_finished()


def _write_multilingual_document(
    reader: _JsonStreamReader,
    output: Any,
    replacements: _ReplacementIndex,
    layout: _RootLayout,
    locales: tuple[str, ...],
    clone_locales: tuple[str, ...],
    indent: int,
    cancellation: Any,
) -> None:
    requested: dict[str, str] = {}
    for locale in locales:
        requested[_root_key(locale)] = locale
    clones = set(clone_locales)
    counts: dict[str, int] = {}
    written = False
    reader.expect("{")
    output.write(b"{")
    reader.skip_whitespace()
    if reader.peek() == "}":
        reader.take()
    else:
        while True:
            raise_if_cancelled(cancellation)
            raw_name, name = _read_raw_member_name(reader)
            reader.expect(":")
            occurrence = counts.get(name, 0) + 1
            counts[name] = occurrence
            key = _root_key(name)
            member = layout.members.get(key)
            member_locale = requested.get(key)
            selected = member is not None and member.name == name and member.occurrence == occurrence
            _write_item_prefix(output, written, 1, indent)
            _write_raw_text(output, raw_name)
            _write_name_separator(output, indent)
            if selected and member_locale is not None and member_locale in clones:
                _write_value(reader, _DiscardWriter(), None, (), None, False, 1, None, cancellation)
                _write_cloned_root(
                    replacements.root_spool_path, output, replacements, member_locale, 1, indent, cancellation
                )
            elif selected and member_locale is not None:
                _write_value(reader, output, replacements, (), member_locale, True, 1, indent, cancellation)
            else:
                _write_value(reader, output, None, (), None, False, 1, indent, cancellation)
            written = True
            reader.skip_whitespace()
            separator = reader.take()
            if separator == "}":
                break
            if separator != ",":
                reader.fail(_TOP_LEVEL_SEPARATOR)
            reader.skip_whitespace()
    for locale in clone_locales:
        if _root_key(locale) in layout.members:
            continue
        _write_item_prefix(output, written, 1, indent)
        _write_json_string(output, locale)
        _write_name_separator(output, indent)
        _write_cloned_root(replacements.root_spool_path, output, replacements, locale, 1, indent, cancellation)
        written = True
    if written:
        _write_line_break(output, 0, indent)
    output.write(b"}")
