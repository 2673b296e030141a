"""The inline tags of a translated HTML block, written as the source wrote them.

A block's translation is rendered from its inline codes, which would
respell every tag it holds (`<br/>` as `<br>`, a tag's line breaks and
quotes, an `&` in a link). The rendered translation therefore carries each
code of the source (the reader's "t<n>", numbered by the tag's place among
the block's inline tags and comments) between marks, with its rendering;
the serializer collects the tags the source wrote for the block, in the
same order, and each marked code takes the source's own tag where that
says exactly what the rendering says (the same element and attributes,
less those whose names the rendering cannot spell, such as `laws"`: the
rendering leaves out what a page must not get from a translation, event
handlers, script links, and then the rendering stands), and its rendering
otherwise. A code that came back through another format (an
XLIFF `g` whose id is "t3") is marked by the number its id names and takes
the source's tag, less any event handler or script link. Marks are
private-use characters, which the reader's texts and attribute values do
not hold.
"""

from __future__ import annotations

import re
from collections.abc import Set as AbstractSet
from collections.abc import Sequence
from typing import Final

from varno.data.structure import CodePart
from varno.exporters.html.raw_tags import same_attributes, start_tag_length, written_attributes
from varno.types.content import unsafe_url, writable_attribute_name

_OPEN: Final = "\ue008"
_SPLIT: Final = "\ue009"
_CLOSE: Final = "\ue00a"
_MARKED: Final = re.compile(_OPEN + r"(\d+)" + _SPLIT + "(.*?)" + _CLOSE, re.DOTALL)
# A code of another markup that names the source's tag it came from.
_NAMED: Final = "\ue00b"
_NAMED_MARK: Final = re.compile(_NAMED + r"(\d+)" + _CLOSE)
_SOURCE_ID: Final = re.compile(r"t([0-9]+)")
_END_TAG: Final = re.compile(r"</([A-Za-z][^\s/>]*)\s*>")


def source_number(code_id: str) -> int | None:
    """The place among the block's tags that a reader's code id names."""
    found = _SOURCE_ID.fullmatch(code_id)
    return None if found is None else int(found.group(1))


def marked_rendering(parts: Sequence[object], rendered: Sequence[str]) -> str:
    """The rendered parts joined, each code of the source between marks
    (one already marked as the source's tag it stands for stays so)."""
    pieces: list[str] = []
    for part, text in zip(parts, rendered):
        number = source_number(part.ref) if isinstance(part, CodePart) else None
        if number is None or text.startswith(_NAMED):
            pieces.append(text)
        else:
            pieces.append(_OPEN + str(number) + _SPLIT + text + _CLOSE)
    return "".join(pieces)


def named_tag_mark(number: int) -> str:
    """The mark of a code read from another format (an XLIFF `g`, say) that
    names, by its id, the source's tag it stands for."""
    return _NAMED + str(number) + _CLOSE


def with_source_tags(rendered: str, written: Sequence[str | None], silent: AbstractSet[int] = frozenset()) -> str:
    """The rendered translation with each marked code written as the source
    wrote its tag, where that says the same; the codes numbered in `silent`
    (elements copied where they stand) write nothing."""

    def choose(match: re.Match[str]) -> str:
        number = int(match.group(1))
        if number in silent:
            return ""
        rendering = match.group(2)
        source = written[number] if number < len(written) else None
        if source is not None and _says_the_same(source, rendering):
            return source
        return rendering

    def named(match: re.Match[str]) -> str:
        number = int(match.group(1))
        if number in silent:
            return ""
        source = written[number] if number < len(written) else None
        return "" if source is None else _made_safe(source)

    return _NAMED_MARK.sub(named, _MARKED.sub(choose, rendered))


def _made_safe(tag: str) -> str:
    """A source tag as it may stand in a translation: as written, or, where
    it holds an event handler or a script link, without them."""
    if tag.startswith("<!--") or tag.startswith("</") or not tag:
        return tag
    attributes = written_attributes(tag)
    if attributes is None:
        return ""
    kept: list[str] = []
    unsafe = False
    for name, value in attributes.items():
        if name.startswith("on") or (name in ("href", "src") and unsafe_url(value)):
            unsafe = True
            continue
        escaped = value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
        kept.append(" " + name + '="' + escaped + '"')
    if not unsafe:
        return tag
    # A whole element (an svg kept in a translated link) keeps its content.
    start = start_tag_length(tag)
    rest = tag[start:] if start is not None else ""
    self_closed = tag[:start].endswith("/>") if start is not None else tag.endswith("/>")
    return "<" + _name(tag) + "".join(kept) + ("/>" if self_closed else ">") + rest


def _says_the_same(source: str, rendering: str) -> bool:
    if source.startswith("<!--"):
        return source == rendering
    if not source:
        # The end of an element the source closed in its start tag.
        return _END_TAG.fullmatch(rendering) is not None
    source_end = _END_TAG.fullmatch(source)
    rendered_end = _END_TAG.fullmatch(rendering)
    if source_end is not None or rendered_end is not None:
        return (
            source_end is not None
            and rendered_end is not None
            and source_end.group(1).lower() == rendered_end.group(1).lower()
        )
    source_attributes = written_attributes(source)
    rendered_attributes = written_attributes(rendering)
    if source_attributes is None or rendered_attributes is None:
        return False
    # The rendering cannot spell a name the parser reads leniently (`laws"`);
    # the source's tag says the same with it. Event handlers and namespace
    # declarations stay compared: where the rendering left them out, it stands.
    spelled = {
        name: value
        for name, value in source_attributes.items()
        if writable_attribute_name(name) or name.startswith(("on", "xmlns"))
    }
    return _name(source) == _name(rendering) and same_attributes(spelled, rendered_attributes)


def _name(tag: str) -> str:
    end = 1
    while end < len(tag) and not tag[end].isspace() and tag[end] not in "/>":
        end += 1
    return tag[1:end].lower()
