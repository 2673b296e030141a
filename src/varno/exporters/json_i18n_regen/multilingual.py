"""Splicing a multilingual JSON i18n file: each target locale's root gets
that locale's texts, every other member is copied as it stood.

A target locale with no root of its own, or whose root holds no object, gets
a copy of the source root's text in its texts: in place of the old value, or
as a new member after the last one, laid out as the last member is. Roots
are matched as the JSON i18n reader matches them (`layout`).
"""

from __future__ import annotations

import json
from typing import Any

from varno.exporters.json_i18n_regen.index import Replacements
from varno.exporters.json_i18n_regen.layout import MemberSpan, root_key, root_key as _root_key, RootLayout, RootLayout as _RootLayout, TopLevel
from varno.exporters.json_i18n_regen.splice import Output, splice

_SOURCE_UNAVAILABLE = "Multilingual JSON source root is unavailable for target cloning"


def cloned_locales(layout: RootLayout, locales: tuple[str, ...]) -> tuple[str, ...]:
    clones: list[str] = []
    for locale in locales:
        member = layout.members.get(root_key(locale))
        if member is None or not member.is_object:
            clones.append(locale)
    return tuple(clones)
_clone_locales = cloned_locales


def _source_span(top: TopLevel) -> MemberSpan:
    source = top.layout.source
    span = None if source is None else top.spans.get((source.name, source.occurrence))
    if span is None:
        raise ValueError(_SOURCE_UNAVAILABLE)
    return span


def splice_multilingual(
    text: str,
    top: TopLevel,
    replacements: Replacements,
    locales: tuple[str, ...],
    clone_locales: tuple[str, ...],
    output: Output,
    cancellation: Any,
) -> None:
    layout = top.layout
    clones = set(clone_locales)
    # Each selected root, in text order, with the locale whose texts it gets.
    # Of two locales of one root key, the later one decides, as for the reader.
    by_start: dict[int, tuple[MemberSpan, str]] = {}
    for locale in locales:
        member = layout.members.get(root_key(locale))
        if member is not None:
            span = top.spans[(member.name, member.occurrence)]
            by_start[span.value_start] = (span, locale)
    selected = [by_start[start] for start in sorted(by_start)]
    source = _source_span(top) if clone_locales else None
    cursor = 0
    for span, locale in selected:
        output.pieces.append(text[cursor : span.value_start])
        table = replacements.tables[locale]
        if locale in clones and source is not None:
            splice(text, source.value_start, source.value_end, (), table, output, cancellation)
        else:
            splice(text, span.value_start, span.value_end, (), table, output, cancellation)
        cursor = span.value_end
    last = top.last
    appended = [locale for locale in clone_locales if root_key(locale) not in layout.members]
    if appended and source is not None and last is not None:
        output.pieces.append(text[cursor : last.value_end])
        cursor = last.value_end
        gap = text[last.gap_start : last.name_start]
        colon = text[source.name_end : source.value_start]
        for locale in appended:
            output.pieces.append("," + gap + json.dumps(locale, ensure_ascii=False) + colon)
            splice(text, source.value_start, source.value_end, (), replacements.tables[locale], output, cancellation)
    output.pieces.append(text[cursor:])
