"""The shape of a JSON i18n file's top-level object, and where each of its
members stands in the text, found in one pass that checks the whole text.

A file is multilingual exactly when the JSON i18n reader reads it so: when
its top-level object holds object members for at least two languages (locale
roots). A root is chosen per language as the reader chooses it: of a member
name repeated, its last member; of two names of one language, the name met
later whose last member holds an object. Each member's value goes through
the JSON decoder, which checks it, and is dropped at once.

Errors: `ValueError` "PATH: the JSON root must be an object, not …" for any other
root, `ValueError` for an over-long source locale, and the reader's
`json.JSONDecodeError`s for malformed input.
"""

from __future__ import annotations

import json
import json.decoder
import re
from dataclasses import dataclass, field
from collections.abc import Callable
from typing import Any

from varno.type_checks import checked_str
from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.json_i18n_regen.limits import MAX_JSON_DEPTH, MAX_JSON_DEPTH as _MAX_JSON_DEPTH, MAX_LOCALE_CHARS, MAX_LOCALE_CHARS as _MAX_LOCALE_CHARS
from varno.io.atomic import raise_if_cancelled
from varno.io.json_root import root_not_object
from varno.tabular import normalize_language_header

_TOP_LEVEL_SEPARATOR = "Expected ',' or '}' in top-level JSON object"
_MEMBER_NAME = "Expected a JSON object member name"
_NESTING = "JSON nesting exceeds the " + str(MAX_JSON_DEPTH) + "-level safety limit"


@dataclass(frozen=True, slots=True)
class _RootMember:
    """One top-level member: its decoded name, its ordinal among the members
    of exactly that name (from 1) and whether its value is an object."""

    name: str
    occurrence: int
    is_object: bool


@dataclass(frozen=True, slots=True)
class RootLayout:
    """The locale roots of a file by root key, and the source root.

    `members` holds, for every watched key, the root the reader would read
    for it, or else the last member with that key (whose value is then no
    object). `roots` counts the languages the reader sees as roots.
    """

    source: _RootMember | None
    members: dict[str, _RootMember] = field(default_factory=dict)
    roots: int = 0
_RootLayout = RootLayout


def root_key(locale: str) -> str:
    text = checked_str(locale)
    return normalize_language_header(text) or text
_root_key = root_key


def watched_root_names(source_locale: str, locales: tuple[str, ...]) -> frozenset[str]:
    source = checked_str(source_locale)
    if len(source) > MAX_LOCALE_CHARS:
        raise ValueError("JSON i18n source locale exceeds the 1024-character safety limit")
    keys = {root_key(source)}
    for locale in locales:
        keys.add(root_key(checked_str(locale)))
    return frozenset(keys)
_watched_root_names = watched_root_names


@dataclass(frozen=True, slots=True)
class MemberSpan:
    """Where one top-level member stands in the text: the gap before its
    name (after the brace or comma), its name, its value."""

    gap_start: int
    name_start: int
    name_end: int
    value_start: int
    value_end: int


# The decoder's own string scanner (its C one where there is one).
_SCAN_STRING: Callable[[str, int], tuple[str, int]] = getattr(json.decoder, "scanstring")
_SPACE = re.compile(r"[ \t\n\r]*")
_DECODER = json.JSONDecoder()


def _skip_space(text: str, position: int) -> int:
    return _SPACE.match(text, position).end()  # type: ignore[union-attr]


@dataclass(frozen=True, slots=True)
class TopLevel:
    """The layout, the spans of the watched members by (name, occurrence)
    and the span of the last member, if there is one."""

    layout: RootLayout
    spans: dict[tuple[str, int], MemberSpan]
    last: MemberSpan | None


def _decoded_within_depth(text: str, start: int) -> tuple[Any, int]:
    """A top-level member's value and where it ends, refused as the reader
    refuses it when its containers, with the root object, nest deeper than
    the reader's limit (however deep: the decoder's recursion is caught)."""
    try:
        value, end = _DECODER.raw_decode(text, start)
    except RecursionError:
        raise json.JSONDecodeError(_NESTING, text, start) from None
    if 1 + _nesting(value) > MAX_JSON_DEPTH:
        raise json.JSONDecodeError(_NESTING, text, start)
    return value, end


def _nesting(value: object) -> int:
    """How many containers deep a decoded value is (0 for a scalar)."""
    deepest = 0
    pending: list[tuple[object, int]] = [(value, 1)]
    while pending:
        item, level = pending.pop()
        children: list[object]
        if isinstance(item, dict):
            children = list(item.values())
        elif isinstance(item, list):
            children = item
        else:
            continue
        deepest = max(deepest, level)
        for child in children:
            if isinstance(child, (dict, list)):
                pending.append((child, level + 1))
    return deepest


def scan_top_level(
    text: str, source_locale: str, watched_names: frozenset[str], cancellation: Any, path: str
) -> TopLevel:
    """The layout of the whole text and where its top-level members stand;
    every member's value is checked as JSON by the decoder on the way."""
    last: MemberSpan | None = None
    occurrences: dict[str, int] = {}
    # Per exact member name, in order of its first appearance: its last member.
    last_by_name: dict[str, _RootMember] = {}
    spans: dict[tuple[str, int], MemberSpan] = {}
    position = _skip_space(text, 0)
    if not text.startswith("{", position):
        raise root_not_object(path, text[position : position + 1])
    gap_start = position + 1
    position = _skip_space(text, gap_start)
    if text.startswith("}", position):
        position += 1
    else:
        while True:
            raise_if_cancelled(cancellation)
            if not text.startswith('"', position):
                raise json.JSONDecodeError(_MEMBER_NAME, text, position)
            name_start = position
            name, position = _SCAN_STRING(text, position + 1)
            name_end = position
            position = _skip_space(text, position)
            if not text.startswith(":", position):
                raise json.JSONDecodeError("Expecting ':' delimiter", text, position)
            value_start = _skip_space(text, position + 1)
            value, position = _decoded_within_depth(text, value_start)
            is_object = isinstance(value, dict)
            value = None
            occurrence = occurrences.get(name, 0) + 1
            occurrences[name] = occurrence
            last = MemberSpan(gap_start, name_start, name_end, value_start, position)
            if normalize_language_header(name) or root_key(name) in watched_names:
                last_by_name[name] = _RootMember(name, occurrence, is_object)
                spans[(name, occurrence)] = last
            position = _skip_space(text, position)
            separator = text[position : position + 1]
            position += 1
            if separator == "}":
                break
            if separator != ",":
                raise json.JSONDecodeError(_TOP_LEVEL_SEPARATOR, text, position - 1)
            gap_start = position
            position = _skip_space(text, position)
    position = _skip_space(text, position)
    if position != len(text):
        raise json.JSONDecodeError("Extra data after the top-level JSON object", text, position)
    return TopLevel(_layout_of(last_by_name, source_locale, watched_names), spans, last)


def _layout_of(last_by_name: dict[str, _RootMember], source_locale: str, watched: frozenset[str]) -> RootLayout:
    roots: dict[str, _RootMember] = {}
    fallback: dict[str, _RootMember] = {}
    for member in last_by_name.values():
        language = normalize_language_header(member.name)
        if language and member.is_object:
            roots[language] = member
        key = root_key(member.name)
        if key in watched:
            fallback[key] = member
    members: dict[str, _RootMember] = {}
    for key, member in fallback.items():
        members[key] = roots.get(key, member)
    source = members.get(root_key(source_locale))
    if (source is None or not source.is_object) and roots:
        # The reader falls back on its first root when none has the source
        # locale, and so does the writer.
        source = next(iter(roots.values()))
    return RootLayout(source, members, len(roots))


def is_multilingual(layout: RootLayout, document: BaseStructure | StreamingStructure, locales: tuple[str, ...]) -> bool:
    """Whether the reader reads the file as multilingual; its units then have
    paths inside their locale roots. A lone locale root is an ordinary file."""
    for locale in document.target_locales:
        checked_str(locale)
    for locale in locales:
        checked_str(locale)
    source = layout.source
    return source is not None and source.is_object and layout.roots >= 2
_is_multilingual = is_multilingual
