"""Untouched paragraphs of a rewritten part, written as they were read.

The XML library writes a rewritten part afresh in its own spelling (a
quote for `&apos;`, its own empty-element tags), so a part another program
wrote would change in every paragraph, translated or not. Instead, each
outermost paragraph of the rewritten part that the library writes exactly
as it writes the part as read takes its source bytes again; when nothing
changed at all, paragraphs or what lies between them, the part is its
source bytes. The paragraphs are found in the three texts (the source, the
rewritten part, the part as read written by the library) by one scan each
for the paragraph's qualified name, past comments, processing instructions
and CDATA sections. Where the texts cannot be matched paragraph by
paragraph (a part that is not UTF-8, one with a document type declaration,
paragraphs spelled under more than one name, counts that differ) the
rewritten part stands as the library wrote it. The worker keeps paragraphs
by the same rule, so both roads write the same bytes.

Errors: `OfficeReinsertionError` "Office rewritten XML part exceeds
max_unit_bytes: <part>" when the result passes the limit.
"""

from __future__ import annotations

import re
from typing import Any, Final

from varno.office.declaration_order import restore_declaration_orders, source_declaration_orders
from varno.office.errors import OfficeReinsertionError
from varno.office.package import parse_xml, parse_xml as _parse_xml
from varno.office.xml_writer import serialize_xml_bounded, serialize_xml_bounded as _serialize_xml_bounded

Span = tuple[int, int]

# The library's own writing of the part as read is not bounded by the
# part limit: only what is finally stored is.
_UNBOUNDED: Final = 1 << 62
_SLASH: Final = ord("/")


def _scanner(name: bytes) -> re.Pattern[bytes]:
    # The "<" stands before the alternatives, so that the scan jumps from
    # one "<" to the next rather than trying every branch at every byte.
    quoted = re.escape(name)
    return re.compile(
        rb"<(?:!--.*?-->|!\[CDATA\[.*?\]\]>|\?.*?\?>|(!DOCTYPE)|(/" + quoted + rb"\s*>)"
        rb"|" + quoted + rb"(?:\s+[^\s=/>]+\s*=\s*(?:\"[^\"]*\"|'[^']*'))*\s*(/?)>)",
        re.DOTALL,
    )


def paragraph_spans(data: bytes, name: bytes) -> list[Span] | None:
    """The byte span of every outermost element named `name` (a qualified
    name as written, such as b"w:p") in document order, or None for text
    with a document type declaration or unbalanced tags. An empty name
    finds no element."""
    spans: list[Span] = []
    if not name:
        return None if b"<!DOCTYPE" in data else spans
    depth = 0
    start = 0
    for match in _scanner(name).finditer(data):
        kind = match.lastindex
        if kind is None:
            continue  # a comment, processing instruction or CDATA section
        if kind == 1:
            return None
        end = match.end()
        if kind == 2:
            if depth == 0:
                return None
            depth -= 1
            if depth == 0:
                spans.append((start, end))
        elif data[end - 2] == _SLASH:
            if depth == 0:
                spans.append((match.start(), end))
        else:
            if depth == 0:
                start = match.start()
            depth += 1
    return spans if depth == 0 else None


def keep_untouched(source: bytes, written: bytes, fresh: bytes, name: bytes) -> bytes | None:
    """`written` with every outermost paragraph that reads as in `fresh`
    (the library's writing of `source`) spelled as in `source`; None when
    `written` and `fresh` are the same, so that the source bytes stand."""
    found = [paragraph_spans(text, name) for text in (source, written, fresh)]
    source_spans, written_spans, fresh_spans = found
    if source_spans is None or written_spans is None or fresh_spans is None:
        return written
    if not len(source_spans) == len(written_spans) == len(fresh_spans):
        return written
    pieces: list[bytes] = []
    changed = False
    written_at = 0
    fresh_at = 0
    for (source_start, source_end), (start, end), (fresh_start, fresh_end) in zip(
        source_spans, written_spans, fresh_spans
    ):
        between = written[written_at:start]
        changed = changed or between != fresh[fresh_at:fresh_start]
        pieces.append(between)
        paragraph = written[start:end]
        if paragraph == fresh[fresh_start:fresh_end]:
            pieces.append(source[source_start:source_end])
        else:
            pieces.append(paragraph)
            changed = True
        written_at = end
        fresh_at = fresh_end
    rest = written[written_at:]
    if not changed and rest == fresh[fresh_at:]:
        return None
    pieces.append(rest)
    return b"".join(pieces)


def _paragraph_name(root: Any, tag: str) -> bytes | None:
    """The one qualified name the part writes its paragraphs with: b"" for
    a part without any, None for one that writes them under several."""
    names: set[str] = set()
    for element in root.iter(tag):
        prefix = element.prefix
        names.add("p" if not prefix else str(prefix) + ":p")
        if len(names) > 1:
            return None
    return names.pop().encode("utf-8") if names else b""


def stored_part(
    source: bytes, written: bytes, part: str, tag: str, prologue: bytes | None, limit: int, *, reordered: bool
) -> bytes | None:
    """What a rewritten part is stored as: `written` with its untouched
    paragraphs (elements `tag`, in Clark notation) as read, or None when the
    part reads exactly as its source. `written` is the rewritten part as
    the library wrote it with the source's `prologue`, its start tags put
    back in the source's declaration order when `reordered`."""
    if prologue is None or b"<!DOCTYPE" in source:
        return written
    root = parse_xml(source, part)
    name = _paragraph_name(root, tag)
    if name is None:
        return written
    fresh = serialize_xml_bounded(root, _UNBOUNDED, part, prologue)
    if reordered:
        fresh = restore_declaration_orders(fresh, root, source_declaration_orders(source, root))
    kept = keep_untouched(source, written, fresh, name)
    if kept is not None and len(kept) > limit:
        raise OfficeReinsertionError("Office rewritten XML part exceeds max_unit_bytes: " + part)
    return kept
