"""The shape of a JSON i18n file's top-level object, read in one pass.

A file is multilingual exactly when the JSON i18n reader reads it so: when
its top-level object holds object members for at least two languages (locale
roots). A root is chosen per language as the reader chooses it: of a member
name repeated, its last member; of two names of one language, the name met
later whose last member holds an object. Member values are skipped unbuilt.

Errors: `TypeError` "Expected JSON object at translation root" for any other
root, `ValueError` for an over-long source locale, and the reader's
`json.JSONDecodeError`s for malformed input.
"""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from varno.compat import checked_str
from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.json_i18n_regen.limits import _MAX_LOCALE_CHARS
from varno.io.atomic import raise_if_cancelled
from varno.io.legacy_json_stream import _JsonStreamReader
from varno.tabular import normalize_language_header

_ROOT_NOT_OBJECT = "Expected JSON object at translation root"
_TOP_LEVEL_SEPARATOR = "Expected ',' or '}' in top-level JSON object"


@dataclass(frozen=True, slots=True)
class _RootMember:
    """One top-level member: its decoded name, its ordinal among the members
    of exactly that name (from 1) and whether its value is an object."""

    name: str
    occurrence: int
    is_object: bool


@dataclass(frozen=True, slots=True)
class _RootLayout:
    """The locale roots of a file by root key, and the source root.

    `members` holds, for every watched key, the root the reader would read
    for it, or else the last member with that key (whose value is then no
    object). `roots` counts the languages the reader sees as roots.
    """

    source: _RootMember | None
    members: dict[str, _RootMember] = field(default_factory=dict)
    roots: int = 0


def _root_key(locale: str) -> str:
    text = checked_str(locale)
    return normalize_language_header(text) or text


def _watched_root_names(source_locale: str, locales: tuple[str, ...]) -> frozenset[str]:
    source = checked_str(source_locale)
    if len(source) > _MAX_LOCALE_CHARS:
        raise ValueError("JSON i18n source locale exceeds the 1024-character safety limit")
    keys = {_root_key(source)}
    for locale in locales:
        keys.add(_root_key(checked_str(locale)))
    return frozenset(keys)


def _open_input(path: Path) -> Any:
    # "utf-8-sig" drops a leading byte order mark; line ends are left alone
    # so that offsets count the file's own characters.
    return path.open("r", encoding="utf-8-sig", newline="")


def _inspect_root(path: Path, source_locale: str, watched_names: frozenset[str], cancellation: Any) -> _RootLayout:
    occurrences: dict[str, int] = {}
    # Per exact member name, in order of its first appearance: its last member.
    last_by_name: dict[str, _RootMember] = {}
    with _open_input(path) as stream:
        reader = _JsonStreamReader(stream)
        _expect_object_root(reader)
        reader.take()
        reader.skip_whitespace()
        if reader.peek() == "}":
            reader.take()
        else:
            while True:
                raise_if_cancelled(cancellation)
                name = reader.read_member_name()
                reader.expect(":")
                reader.skip_whitespace()
                occurrence = occurrences.get(name, 0) + 1
                occurrences[name] = occurrence
                if normalize_language_header(name) or _root_key(name) in watched_names:
                    last_by_name[name] = _RootMember(name, occurrence, reader.peek() == "{")
                reader.skip_value()
                reader.skip_whitespace()
                separator = reader.take()
                if separator == "}":
                    break
                if separator != ",":
                    reader.fail(_TOP_LEVEL_SEPARATOR)
                reader.skip_whitespace()
        reader.ensure_finished()
    return _layout_of(last_by_name, source_locale, watched_names)


def _layout_of(last_by_name: dict[str, _RootMember], source_locale: str, watched: frozenset[str]) -> _RootLayout:
    roots: dict[str, _RootMember] = {}
    fallback: dict[str, _RootMember] = {}
    for member in last_by_name.values():
        language = normalize_language_header(member.name)
        if language and member.is_object:
            roots[language] = member
        key = _root_key(member.name)
        if key in watched:
            fallback[key] = member
    members: dict[str, _RootMember] = {}
    for key, member in fallback.items():
        members[key] = roots.get(key, member)
    source = members.get(_root_key(source_locale))
    if (source is None or not source.is_object) and roots:
        # The reader falls back on its first root when none has the source
        # locale, and so does the writer.
        source = next(iter(roots.values()))
    return _RootLayout(source, members, len(roots))


def _is_multilingual(layout: _RootLayout, document: BaseStructure | StreamingStructure, locales: tuple[str, ...]) -> bool:
    """Whether the reader reads the file as multilingual; its units then have
    paths inside their locale roots. A lone locale root is an ordinary file."""
    for locale in document.target_locales:
        checked_str(locale)
    for locale in locales:
        checked_str(locale)
    source = layout.source
    return source is not None and source.is_object and layout.roots >= 2


def _expect_object_root(reader: _JsonStreamReader) -> None:
    reader.skip_whitespace()
    if reader.peek() != "{":
        raise TypeError(_ROOT_NOT_OBJECT)


def _read_raw_member_name(reader: _JsonStreamReader) -> tuple[str, str]:
    reader.skip_whitespace()
    raw = reader.read_raw_value()
    try:
        name: object = json.loads(raw)
    except json.JSONDecodeError as error:
        raise json.JSONDecodeError(error.msg, raw, error.pos) from None
    if not isinstance(name, str):
        reader.fail("Expected a JSON object member name")
    return raw, name
