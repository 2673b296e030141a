"""The plain reading of a text whose placeholders a reader turned into
inline codes.

A catalog reader replaces each placeholder it recognises ("%(count)d",
"%d") by a token of its own and keeps the placeholder's spelling in the
code's `original_text`. Two entries that differ only in a named against a
positional placeholder then read alike ("{VARNO_P1} files"), and neither
reads as the same text given as plain units. The memory stores and
compares the plain reading, each token given back its placeholder's
spelling, so that a row keeps the reading its codes give whichever door
loaded it. Markup codes take no room in the text and are left to the tag
signature.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Final

from varno.data.structure import CodePart, SegmentPart, TextPart
from varno.data.tag_types import TieData

_TOKEN_ATTRIBUTE: Final = "varno.placeholder.token"


def _placeholder_spellings(tag_map: Mapping[str, TieData]) -> dict[str, tuple[str, str]]:
    """Each placeholder code's token and spelling, by code id; a code
    without a spelling keeps its token."""
    spellings: dict[str, tuple[str, str]] = {}
    for key, tag in tag_map.items():
        if not isinstance(tag, TieData):
            continue
        token = tag.attributes.get(_TOKEN_ATTRIBUTE)
        if token:
            spellings[key] = (token, tag.original_text or token)
    return spellings


def _spelled(parts: Sequence[SegmentPart], spellings: Mapping[str, tuple[str, str]], index: int) -> str | None:
    """The parts spelled with each placeholder code as its token (index 0)
    or its spelling (index 1); None when a code part is no placeholder."""
    pieces: list[str] = []
    for part in parts:
        if isinstance(part, TextPart):
            pieces.append(part.value)
        elif isinstance(part, CodePart):
            entry = spellings.get(part.ref)
            if entry is None:
                # A markup code: it takes no room in the text.
                continue
            pieces.append(entry[index])
        else:
            return None
    return "".join(pieces)


def plain_reading(text: str, tag_map: Mapping[str, TieData], parts: Sequence[SegmentPart]) -> str:
    """`text` with every placeholder token of `tag_map` given back the
    placeholder's own spelling. The parts decide where each token stands
    when they spell the text; otherwise each token is replaced wherever it
    is found. A text without such tokens comes back as it is."""
    spellings = _placeholder_spellings(tag_map)
    if all(token == spelling for token, spelling in spellings.values()):
        return text
    if parts and _spelled(parts, spellings, 0) == text:
        spelled = _spelled(parts, spellings, 1)
        if spelled is not None:
            return spelled
    plain = text
    for token, spelling in spellings.values():
        plain = plain.replace(token, spelling)
    return plain
