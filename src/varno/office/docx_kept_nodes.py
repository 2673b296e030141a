"""A WordprocessingML paragraph's translation written into the text
elements it was read from, where the translation keeps every code.

Alternative-text ids count the paragraph units and the node positions of
a part, so a paragraph whose runs a translation merges, splits or moves
around a mark (a bookmark, a comment range) renames every picture after
it. A translation keeps the paragraph's nodes when it holds every code of
the paragraph (its formatting stretches and its marks) in the source's
order and the paragraph's tabs and breaks in theirs: the source and the
translation then cut into the same slots between codes, tabs and breaks,
and each slot of the translation is written into the w:t elements of the
same slot of the source, cut where the source was cut when it is as long,
else whole into the slot's first w:t that held text (the others left
empty); a slot's hyphens take the translation's in order, the ones left
over emptied. Marks, tabs and breaks stay where they stand. Anything else is
left to the writers that lay the runs anew. The worker program follows
the same rule, so both roads write the same nodes.
"""

from __future__ import annotations

import re
from typing import Any, Final

from varno.office.docx_runs import XML_SPACE
from varno.office.hyphens import HYPHENS
from varno.office.inline_codes import CodeSpan
from varno.office.paragraph_marks import Mark, mark_codes
from varno.office.run_codes import docx_layout

_SEPARATORS: Final = ("\t", "\n")
# Word's hyphen elements, each a w:t of its character while a paragraph is written.
_HYPHENS: Final = frozenset(HYPHENS.values())
_HYPHEN: Final = re.compile("([" + "".join(sorted(HYPHENS.values())) + "])")
# The order of events at one offset: an end, a point, a start, then the
# tab or break that is the character there.
_END, _POINT, _START, _SEPARATOR = 0, 1, 2, 3
_Event = tuple[int, int, str]


def write_docx_kept_nodes(
    paragraph: Any, text: str, codes: list[CodeSpan] | None, source: str, marks: list[Mark], places: dict[int, int]
) -> bool:
    """Writes `text` into the paragraph's own w:t elements; False (the
    paragraph untouched) when the translation does not keep its nodes."""
    layout = docx_layout(paragraph)
    if not layout.usable:
        return False
    source_codes = layout.codes() + mark_codes(marks, places, len(layout.codes()))
    given = list(codes or [])
    if sorted(code[0] for code in given) != sorted(code[0] for code in source_codes):
        return False
    source_events = _events(source_codes, source)
    events = _events(given, text)
    if [event[1:] for event in source_events] != [event[1:] for event in events]:
        return False
    starts = _text_starts(layout.texts, layout.separator_offsets, len(source))
    if starts is None:
        return False
    plan: list[tuple[Any, str]] = []
    for (start, end), (piece_start, piece_end) in zip(_slots(source_events, len(source)), _slots(events, len(text))):
        nodes = [node for node, at in zip(layout.texts, starts) if node.text and start <= at < end]
        if any(at + len(node.text) > end for node, at in zip(layout.texts, starts) if node in nodes):
            return False
        if not _plan_slot(nodes, text[piece_start:piece_end], plan):
            return False
    for node, piece in plan:
        if piece != (node.text or ""):
            node.text = piece
            if piece[:1] == " " or piece[-1:] == " ":
                node.set(XML_SPACE, "preserve")
    return True


def _events(codes: list[CodeSpan], text: str) -> list[_Event]:
    """(offset, order, what) of every code's start and end (one point for a
    code of no length) and of every tab and line feed of the text, sorted."""
    events: list[_Event] = []
    for code_id, start, end in codes:
        if start == end:
            events.append((start, _POINT, str(code_id)))
        else:
            events.append((start, _START, str(code_id)))
            events.append((end, _END, str(code_id)))
    for offset, character in enumerate(text):
        if character in _SEPARATORS:
            events.append((offset, _SEPARATOR, character))
    events.sort()
    return events


def _slots(events: list[_Event], length: int) -> list[tuple[int, int]]:
    """The text between each two events: a tab or line feed is a character
    of its own, a code's start or end is a place between two."""
    slots: list[tuple[int, int]] = []
    cursor = 0
    for offset, order, _ in events:
        slots.append((cursor, offset))
        cursor = offset + 1 if order == _SEPARATOR else offset
    slots.append((cursor, length))
    return slots


def _text_starts(texts: list[Any], separator_offsets: list[int], length: int) -> list[int] | None:
    """The offset in the paragraph's text where each w:t starts, the tabs
    and breaks between them counted; None when the w:t elements and the
    separators are not all of the text."""
    starts: list[int] = []
    cursor = 0
    pending = sorted(separator_offsets)
    for node in texts:
        while pending and pending[0] == cursor:
            pending.pop(0)
            cursor += 1
        value = node.text or ""
        if len(node) or any(character in _SEPARATORS for character in value):
            return None
        starts.append(cursor)
        cursor += len(value)
    while pending and pending[0] == cursor:
        pending.pop(0)
        cursor += 1
    return starts if cursor == length and not pending else None


def _plan_slot(nodes: list[Any], piece: str, plan: list[tuple[Any, str]]) -> bool:
    """A slot's hyphens (each a w:t of its own while the paragraph is
    written) take the translation's hyphens in order, those left over are
    emptied; the text between them goes to the w:t elements between them."""
    if not nodes:
        return not piece
    groups: list[list[Any]] = [[]]
    hyphens: list[Any] = []
    for node in nodes:
        if node.text in _HYPHENS:
            hyphens.append(node)
            groups.append([])
        else:
            groups[-1].append(node)
    parts = _HYPHEN.split(piece)
    texts, given = parts[0::2], parts[1::2]
    if len(given) > len(hyphens):
        return False
    for index, node in enumerate(hyphens):
        plan.append((node, given[index] if index < len(given) else ""))
    for index, group in enumerate(groups):
        if not _plan_text(group, texts[index] if index < len(texts) else "", plan):
            return False
    return True


def _plan_text(nodes: list[Any], piece: str, plan: list[tuple[Any, str]]) -> bool:
    if not nodes:
        return not piece
    originals = [node.text or "" for node in nodes]
    if len(piece) == sum(len(original) for original in originals):
        cursor = 0
        for node, original in zip(nodes, originals):
            plan.append((node, piece[cursor : cursor + len(original)]))
            cursor += len(original)
        return True
    for index, node in enumerate(nodes):
        plan.append((node, piece if index == 0 else ""))
    return True
