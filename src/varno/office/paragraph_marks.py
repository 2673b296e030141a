"""Objects and anchors that stand between the runs of a paragraph, as
inline codes at their places.

A paragraph's marks are, in document order, whatever it holds that is not
its text, its formatting or a container of its text, whatever the
element's name: the ends of a comment, bookmark, permission or move range
(any w:...RangeStart/End, w:bookmarkStart/End, w:permStart/End), a tracked
deletion or move away (w:del, w:moveFrom, whose text is no text of the
unit), a simple field other than a HYPERLINK one, a complex field other
than a HYPERLINK one whose begin and end characters both stand in runs side
by side (the field's instruction and result stay whole inside it), math,
an element of another vocabulary; and, inside a run, what is not its text
(a drawing, picture, object, symbol, hyphen, position tab, note or comment
reference, markup-compatibility choice): the run itself when it holds no
text, else each such element, which the writers put in a run of its own
with the run's properties. Spell-check marks and where a page last broke
are hints and stay where they are. In PresentationML, every child of an a:p
other than its properties, runs and breaks (a text field, math). Marks are
found among the paragraph's children and inside the containers that hold
runs (links, tracked insertions and moves, smart tags, custom XML, content
controls). A range whose start and end both stand in the paragraph is one
mark over the text it spans; any other mark stands at one place. The text
of a mark (a field's result) is no text of the unit.

The unit's codes (`varno.office.inline_codes.CodeSpan`) carry the marks
after the formatting stretches: mark k of a paragraph with n coded stretches
is the code n + k, from where it starts to where it ends (the same place
for an object), with the ranks of its start and end among the marks as
read (`mark_order`), so that codes meeting at one place are listed as the
paragraph holds them. The writers take the marks out of the paragraph, lay the
text as they do for a paragraph without any, and put each mark back where
the translation's codes place it, splitting a run where a place falls
inside one; a mark the translation does not place goes after the text, in
source order. A mark that stood in a link or another container goes back
inside it where its place falls within that container's text or at either
of its edges, and before a spell-check range's start that stands right
before the words it is put before; in a paragraph left without text it
goes before the runs left. Nothing here raises.
"""

from __future__ import annotations

import copy
from collections.abc import Callable
from typing import Any, Final

from varno.office.inline_codes import CodeSpan, ReadOrder
from varno.office.models import OfficeWarning
from varno.office.package import is_element, text_content, etree

_WORD: Final = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
_DRAWING: Final = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
# Elements that only hint (a spelling mark, where a page last broke when
# the document was laid out) and are left where they stand.
_HINTS: Final = frozenset({"proofErr", "lastRenderedPageBreak"})
# What a run holds that is its text, or a complex field's characters.
_RUN_TEXT: Final = frozenset({"t", "tab", "br", "cr", "fldChar", "instrText", "noBreakHyphen", "softHyphen"})
# Elements that hold runs of the paragraph's text and are looked into for
# marks; a simple field is not (its result is its own).
_CONTAINERS: Final = frozenset(
    {"hyperlink", "ins", "moveTo", "smartTag", "customXml", "sdt", "sdtContent", "dir", "bdo"}
)
# A drawing paragraph's own children that are its text or its formatting.
_PPTX_TEXT: Final = frozenset({_DRAWING + name for name in ("pPr", "r", "br", "endParaRPr")})


def _range_family(local: str) -> tuple[str, bool] | None:
    """The family of a range end (a comment, bookmark, permission or move
    range) and whether it opens the range; None for any other name."""
    for suffix, opening in (("RangeStart", True), ("RangeEnd", False), ("Start", True), ("End", False)):
        if local.endswith(suffix) and (suffix.startswith("Range") or local[: -len(suffix)] in ("bookmark", "perm")):
            return local[: -len(suffix)], opening
    return None


class Mark:
    """One object or range of a paragraph: the elements standing at its
    start (the whole object) and, for a range, those at its end."""

    def __init__(self, starts: list[Any]) -> None:
        self.starts = starts
        self.ends: list[Any] = []
        # Where its start and its end stood among the paragraph's elements:
        # marks that meet at one place are written in the order they were read.
        self.start_order = 0
        self.end_order = 0
        # The container (a link, an insertion...) its start and its end
        # stood in, None for the paragraph itself: put back at that
        # container's edge, a mark goes inside it again.
        self.start_holder: Any = None
        self.end_holder: Any = None

    def elements(self) -> list[Any]:
        return self.starts + self.ends


def _is_hyperlink_instruction(instruction: str) -> bool:
    words = instruction.split(None, 1)
    return bool(words) and words[0].upper() == "HYPERLINK"


def _run_marks(run: Any) -> list[Any]:
    """What a run holds besides its text and properties (a drawing, a
    symbol, a hyphen, a note reference, an element of another vocabulary):
    the run itself when it holds no text, else each such child."""
    found: list[Any] = []
    text = False
    for child in run:
        if not is_element(child):
            continue
        tag: str = child.tag
        local = tag[len(_WORD) :] if tag.startswith(_WORD) else ""
        if local in _RUN_TEXT:
            text = True
        elif local != "rPr" and local not in _HINTS:
            found.append(child)
    if found and not text:
        return [run]
    return found


def _field_end(children: list[Any], first: int) -> int:
    """The index of the sibling holding the end character of the complex
    field begun in children[first]; -1 where it is none, a HYPERLINK field,
    or ends outside these siblings."""
    begun = False
    for child in children[first]:
        if is_element(child) and child.tag == _WORD + "fldChar":
            begun = child.get(_WORD + "fldCharType") == "begin"
            break
    if not begun:
        return -1
    instruction, end = field_instruction(children, first)
    if end < 0 or _is_hyperlink_instruction(instruction):
        return -1
    return end


def field_instruction(children: list[Any], first: int) -> tuple[str, int]:
    """The instruction of the complex field begun in children[first] and
    the index of the sibling holding its end character (-1 when it ends
    elsewhere)."""
    depth = 0
    pieces: list[str] = []
    in_result = False
    for index in range(first, len(children)):
        for node in children[index].iter(_WORD + "fldChar", _WORD + "instrText"):
            if node.tag == _WORD + "instrText":
                if depth == 1 and not in_result:
                    pieces.append(text_content(node))
                continue
            kind = node.get(_WORD + "fldCharType")
            if kind == "begin":
                depth += 1
            elif kind == "separate" and depth == 1:
                in_result = True
            elif kind == "end":
                depth -= 1
                if depth == 0:
                    return "".join(pieces), index
    return "".join(pieces), -1


def _find_docx(parent: Any, holder: Any, marks: list[Mark], open_ranges: dict[str, Mark]) -> None:
    """Every child that is not text, formatting or a container of text is
    a mark, whatever its name: nothing the reader does not translate may
    move or vanish when the text is written."""
    children = [child for child in parent if is_element(child)]
    index = 0
    while index < len(children):
        child = children[index]
        tag: str = child.tag
        local = tag[len(_WORD) :] if tag.startswith(_WORD) else ""
        family = _range_family(local) if local else None
        if family is not None:
            key = family[0] + ":" + str(child.get(_WORD + "id", ""))
            if family[1]:
                mark = Mark([child])
                marks.append(mark)
                open_ranges[key] = mark
            else:
                begun = open_ranges.pop(key, None)
                if begun is None:
                    marks.append(Mark([child]))
                else:
                    begun.ends.append(child)
                    begun.end_holder = holder
        elif local == "r":
            end = _field_end(children, index)
            if end >= 0:
                marks.append(Mark(children[index : end + 1]))
                index = end + 1
                continue
            marks.extend(Mark([found]) for found in _run_marks(child))
        elif local == "fldSimple":
            if not _is_hyperlink_instruction(str(child.get(_WORD + "instr", ""))):
                marks.append(Mark([child]))
        elif local in _CONTAINERS:
            first = len(marks)
            _find_docx(child, child, marks, open_ranges)
            for mark in marks[first:]:
                if mark.start_holder is None:
                    mark.start_holder = child
        elif not (local.endswith("Pr") or local in _HINTS or local == "p"):
            # A tracked deletion or move away, math, an element of another
            # vocabulary: it stands at its place as one piece.
            marks.append(Mark([child]))
        index += 1


def docx_marks(paragraph: Any) -> list[Mark]:
    """The marks of a w:p, in document order of their starts."""
    marks: list[Mark] = []
    _find_docx(paragraph, None, marks, {})
    number_in_order(paragraph, marks)
    return marks


def number_in_order(paragraph: Any, marks: list[Mark]) -> None:
    """Notes where each mark's start and end stand among the paragraph's elements."""
    if not marks:
        return
    order = {id(element): index for index, element in enumerate(paragraph.iter())}
    for mark in marks:
        mark.start_order = order.get(id(mark.starts[0]), 0)
        mark.end_order = order.get(id(mark.ends[0]), mark.start_order) if mark.ends else mark.start_order


def pptx_marks(paragraph: Any) -> list[Mark]:
    """Every child of an a:p that is not its text or formatting (a text
    field, math, an element of another vocabulary), in document order."""
    marks = [Mark([child]) for child in paragraph if is_element(child) and child.tag not in _PPTX_TEXT]
    number_in_order(paragraph, marks)
    return marks


def marked_elements(marks: list[Mark]) -> dict[int, Any]:
    """Every element of the marks by its id (the elements are held, so that
    the ids stay theirs)."""
    return {id(element): element for mark in marks for element in mark.elements()}


def mark_codes(marks: list[Mark], places: dict[int, int], count: int) -> list[CodeSpan]:
    """The marks' codes after `count` formatting codes; `places` gives the
    text offset of each mark element by its id."""
    codes: list[CodeSpan] = []
    for number, mark in enumerate(marks, start=1):
        start = places.get(id(mark.starts[0]), 0)
        end = places.get(id(mark.ends[0]), start) if mark.ends else start
        codes.append((count + number, start, max(start, end)))
    return codes


def mark_order(marks: list[Mark], count: int) -> ReadOrder:
    """The read ranks of the marks' codes (after `count` formatting
    codes): where each mark's start and end stood among the starts and
    ends of all the paragraph's marks, from 1."""
    events = [(mark.start_order, number, 0) for number, mark in enumerate(marks, start=1)]
    events += [(mark.end_order, number, 1) for number, mark in enumerate(marks, start=1) if mark.ends]
    events.sort()
    ranks: dict[int, list[int]] = {}
    for rank, (_, number, end) in enumerate(events, start=1):
        ranks.setdefault(count + number, [0, 0])[end] = rank
    return {code_id: (pair[0], pair[1]) for code_id, pair in ranks.items()}


def split_codes(codes: list[CodeSpan], count: int) -> tuple[list[CodeSpan], dict[int, tuple[int, int]]]:
    """A translation's codes as the formatting codes (empty ones left out)
    and the place of each mark by its number."""
    formatting = [code for code in codes if code[0] <= count and code[1] < code[2]]
    places = {code[0] - count: (code[1], code[2]) for code in codes if code[0] > count}
    return formatting, places


def detach(paragraph: Any, marks: list[Mark]) -> Any:
    """Moves the marks' elements out of the paragraph into a holder at the
    end of its part, where an id counted for fresh ones still counts; the
    holder, returned, is for `release` once they are placed again."""
    root = paragraph.getroottree().getroot()
    holder = etree.SubElement(root, "{urn:varno:held}marks")
    for mark in marks:
        mark.starts = [_own_run(element) for element in mark.starts]
        mark.ends = [_own_run(element) for element in mark.ends]
        for element in mark.elements():
            _leave_tail(element)
            holder.append(element)
    return holder


def _own_run(element: Any) -> Any:
    """The element, or, for one that stands inside a run beside its text
    (a symbol, a hyphen, a drawing), a run of its own around it, with the
    run's properties, so that it can stand wherever the text puts it."""
    run = element.getparent()
    tag = str(run.tag) if run is not None else ""
    if tag != _WORD + "r" and tag != _DRAWING + "r":
        return element
    wrapper = etree.Element(run.tag, dict(run.attrib))
    for child in run:
        if is_element(child) and str(child.tag).endswith("}rPr"):
            wrapper.append(copy.deepcopy(child))
            break
    _leave_tail(element)
    wrapper.append(element)
    return wrapper


def _leave_tail(element: Any) -> None:
    """Leaves the text after an element (the white space of an indented
    part) where it stands when the element moves, as the worker's model,
    which holds that text in nodes of its own, does."""
    tail = element.tail
    element.tail = None
    if not tail:
        return
    previous = element.getprevious()
    if previous is not None:
        previous.tail = (previous.tail or "") + tail
    else:
        parent = element.getparent()
        parent.text = (parent.text or "") + tail


def release(holder: Any) -> None:
    parent = holder.getparent()
    if parent is not None:
        parent.remove(holder)


LengthOf = Callable[[Any], int]


def _is_descendable(element: Any) -> bool:
    tag: str = element.tag
    return tag.startswith(_WORD) and tag[len(_WORD) :] in _CONTAINERS


def _split_run(run: Any, offset: int, length_of: LengthOf, text_tag: str) -> Any:
    """Splits a run `offset` characters into its text; the new run after it
    holds the rest, with the same properties."""
    second = etree.Element(run.tag, dict(run.attrib))
    moved: list[Any] = []
    seen = 0
    for child in run:
        if not is_element(child):
            continue
        if str(child.tag).endswith("}rPr"):
            second.append(copy.deepcopy(child))
            continue
        size = length_of(child) if child.tag != text_tag else len(text_content(child))
        if seen >= offset:
            moved.append(child)
        elif child.tag == text_tag and seen + size > offset:
            value = text_content(child)
            cut = offset - seen
            rest = etree.Element(text_tag, dict(child.attrib))
            rest.text = value[cut:]
            child.text = value[:cut]
            moved.append(rest)
            _preserve(child)
            _preserve(rest)
        seen += size
    for node in moved:
        _leave_tail(node)
        second.append(node)
    # The new run stands right after the run, before the text after it.
    second.tail = run.tail
    run.tail = None
    run.addnext(second)
    return second


def _preserve(node: Any) -> None:
    node.set("{http://www.w3.org/XML/1998/namespace}space", "preserve")


def _anchor(parent: Any, place: int, length_of: LengthOf, run_tag: str, text_tag: str) -> tuple[Any, Any]:
    """Where an element standing `place` characters into `parent`'s text
    goes: (container, the element it goes before, or None for the end)."""
    offset = 0
    for child in parent:
        if not is_element(child):
            continue
        size = length_of(child)
        if offset < place < offset + size:
            if child.tag == run_tag:
                return parent, _split_run(child, place - offset, length_of, text_tag)
            if _is_descendable(child):
                return _anchor(child, place - offset, length_of, run_tag, text_tag)
            return parent, child.getnext()
        if size > 0 and offset == place:
            return parent, _opening_hints(child)
        offset += size
    if offset == 0:
        # Without any text (an emptied translation) the start is the end:
        # what stands there goes before the runs left, in the order read.
        for child in parent:
            if is_element(child) and not str(child.tag).endswith("Pr"):
                return parent, child
    return parent, None


def _held_anchor(
    paragraph: Any, holder: Any, place: int, length_of: LengthOf, run_tag: str, text_tag: str
) -> tuple[Any, Any]:
    """As `_anchor`, inside the container a mark stood in when that
    container is still in the paragraph and the place falls within its text
    or at either of its edges."""
    if holder is not None and any(up is paragraph for up in holder.iterancestors()):
        start = 0
        at = holder
        while at is not paragraph:
            start += sum(length_of(before) for before in at.itersiblings(preceding=True) if is_element(before))
            at = at.getparent()
        if start <= place <= start + length_of(holder):
            return _anchor(holder, place - start, length_of, run_tag, text_tag)
    return _anchor(paragraph, place, length_of, run_tag, text_tag)


def _opening_hints(child: Any) -> Any:
    """A spell-check or grammar range's start belongs to the words it marks:
    an element placed before those words goes before the start hints that
    stand right before them, as it stood when read."""
    first = child
    for before in child.itersiblings(preceding=True):
        if not is_element(before):
            continue
        if before.tag != _WORD + "proofErr" or not str(before.get(_WORD + "type", "")).endswith("Start"):
            break
        first = before
    return first


def settle_places(
    source_codes: list[CodeSpan], count: int, placed: dict[int, tuple[int, int]], source_length: int, length: int
) -> tuple[dict[int, tuple[int, int]], bool]:
    """Each mark's place in a translation of `length` characters: where the
    translation's codes put it, else kept at the text's start where it stood
    there, and after the text otherwise (a range from the start then spans
    the whole translation). `source_codes` are the marks' codes as read.
    Also whether a mark left without a code stood inside the source's text."""
    settled: dict[int, tuple[int, int]] = {}
    moved = False
    for code_id, start, end in source_codes:
        number = code_id - count
        found = placed.get(number)
        if found is not None:
            settled[number] = found
            continue
        first = 0 if start == 0 else length
        settled[number] = (first, first if start == end else length)
        if 0 < start < source_length or 0 < end < source_length:
            moved = True
    return settled, moved


def place_marks(
    paragraph: Any,
    marks: list[Mark],
    places: dict[int, tuple[int, int]],
    length: int,
    length_of: LengthOf,
    tail: Any,
) -> None:
    """Puts the (detached) marks back into the paragraph, each where
    `places` puts it (by its number; one without a place goes after the
    text), before `tail` (the paragraph's end properties in PresentationML)
    when given and a mark goes to the end. Marks that meet at one place
    stand in the order they were read (a caption's bookmark ends after the
    number field it holds)."""
    items: list[tuple[int, int, list[Any], Any]] = []
    for number, mark in enumerate(marks, start=1):
        found = places.get(number, (length, length))
        start = min(found[0], length)
        end = min(max(found[1], start), length)
        items.append((start, mark.start_order, mark.starts, mark.start_holder))
        if mark.ends:
            items.append((end, mark.end_order, mark.ends, mark.end_holder))
    items.sort(key=lambda item: (item[0], item[1]))
    run_tag = _WORD + "r" if str(paragraph.tag).startswith(_WORD) else _DRAWING + "r"
    text_tag = _WORD + "t" if run_tag.startswith(_WORD) else _DRAWING + "t"
    for place, _, elements, holder in items:
        container, before = _held_anchor(paragraph, holder, place, length_of, run_tag, text_tag)
        if before is None and container is paragraph and tail is not None and tail.getparent() is paragraph:
            before = tail
        for element in elements:
            if before is None:
                container.append(element)
            else:
                before.addprevious(element)


def objects_after_text(unit_id: str, part: str) -> OfficeWarning:
    """The warning for a translation whose codes do not place the marks
    that stood inside the paragraph's text."""
    return OfficeWarning(
        "office.objects_after_text",
        "Translation of " + unit_id + " has no codes for the objects and anchors inside its text; "
        "they stand after it in source order",
        unit_id,
        part,
    )
