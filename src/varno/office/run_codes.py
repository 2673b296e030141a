"""The formatting stretches of a paragraph read in process, as the worker
finds them, so that both readers give a unit the same inline codes.

A paragraph's text is cut into stretches of consecutive runs that share
their formatting (and, in DOCX, their hyperlink or other container that
keeps its place around its text: a tracked insertion, smart tag, custom XML
element or content control, unless it holds all of the text). A
translation must name every link, while another container may go with its
text. The result of a complex
HYPERLINK field (the runs between its separate and end characters, as
LibreOffice writes links) counts as linked too, the field standing for its
link: without a code of its own, a translation could not keep the link's
text inside the field. The formatting that covers
most of the unlinked text is the base; every other stretch that is not
empty (white space alone too), and every linked one, is numbered from 1 and becomes one code pair
(`varno.office.inline_codes.source_tags`). Run properties that say nothing of
the editing session (PPTX proofing language and spell-check marks) are
left out of the comparison; DOCX runs differ in any property. A paragraph whose text is not all
in runs gives no codes. The in-process writers use the same layouts to
follow a translation's codes (`RunLayout.fits`, `RunLayout.pieces`).
Nothing here raises.
"""

from __future__ import annotations

from typing import Any, Final

from varno.office.hyphens import HYPHENS, is_hyphen
from varno.office.inline_codes import CodeSpan
from varno.office.paragraph_marks import docx_marks, marked_elements
from varno.office.package import is_element, local_name, local_name as _local_name, text_content

_WORD: Final = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
_DRAWING: Final = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
_HYPERLINK: Final = _WORD + "hyperlink"
# Containers whose runs are a stretch of their own: a link, and what keeps
# its place around the text it holds (tracked insertions, smart tags, custom
# XML, content controls).
_CONTAINERS: Final = frozenset(
    {_WORD + name for name in ("hyperlink", "ins", "moveTo", "smartTag", "customXml", "sdtContent")}
)
# DOCX runs are compared on every property they carry (a proofing language,
# a spell-check exclusion, a tracked property change belongs to its own
# characters); PPTX marks of the editing session are left out.
_IGNORED_PPTX_ATTRIBUTES: Final = frozenset({"lang", "altLang", "dirty", "err", "noProof", "smtClean", "smtId"})


class _ComplexField:
    """A complex field of the paragraph: the runs of its begin, separate and
    end characters (None until the walk has seen them), and its instruction."""

    def __init__(self, begin: Any) -> None:
        self.begin = begin
        self.separate: Any = None
        self.end: Any = None
        self.instruction: list[str] = []
        self.in_result = False

    def movable(self) -> bool:
        """Whether its character runs stand side by side, so that the
        field can be moved as a whole."""
        parent = self.begin.getparent()
        return (
            self.separate is not None
            and self.end is not None
            and self.separate.getparent() is parent
            and self.end.getparent() is parent
        )


class Stretch:
    def __init__(
        self, link: Any, run: Any, properties: Any, signature: str, start: int, field: _ComplexField | None
    ) -> None:
        self.linked = link is not None
        self.link = link
        # The HYPERLINK field whose result this is (its link is the begin run).
        self.field = field
        self.run = run  # its first run
        self.properties = properties
        self.signature = signature
        self.start = start
        self.end = start
        self.code = 0

    def keeps_link(self) -> bool:
        """Whether a translation must name it: a hyperlink's or a HYPERLINK
        field's text."""
        return self.linked and (self.field is not None or self.link.tag == _HYPERLINK)


class RunLayout:
    """The stretches of one paragraph and the nodes that hold its text: the
    w:t elements (DOCX) or the replaced a:r and a:br children (PPTX), and the
    DOCX tabs and breaks that add a character."""

    def __init__(self) -> None:
        self.stretches: list[Stretch] = []
        self.texts: list[Any] = []
        # DOCX: the index of the stretch each w:t belongs to.
        self.text_stretches: list[int] = []
        self.separators: list[Any] = []
        # Where each of them stands in the text.
        self.separator_offsets: list[int] = []
        self.length = 0
        self.usable = True
        self.count = 0
        self.base_properties: Any = None
        # The first run of the base formatting, or None.
        self.base_run: Any = None

    def add_run(
        self, link: Any, run: Any, properties: Any, signature: str, text: str, field: _ComplexField | None = None
    ) -> None:
        stretches = self.stretches
        if not stretches or stretches[-1].link is not link or stretches[-1].signature != signature:
            stretches.append(Stretch(link, run, properties, signature, self.length, field))
        stretch = stretches[-1]
        self.length += len(text)
        stretch.end = self.length

    def number(self) -> None:
        """Picks the base formatting and numbers the coded stretches."""
        if not self.usable:
            return
        totals: dict[str, int] = {}
        for stretch in self.stretches:
            if not stretch.linked:
                totals[stretch.signature] = totals.get(stretch.signature, 0) + stretch.end - stretch.start
        base: str | None = None
        most = 0
        for signature, size in totals.items():
            if base is None or size > most:
                base = signature
                most = size
        found = False
        for stretch in self.stretches:
            is_base = not stretch.linked and base is not None and stretch.signature == base
            if is_base and not found:
                self.base_properties = stretch.properties
                self.base_run = stretch.run
                found = True
            # A stretch of white space alone keeps its code too: underlined
            # or shaded blanks show, and would vanish into the text around.
            coded = stretch.end > stretch.start and (stretch.linked or not is_base)
            if coded:
                self.count += 1
                stretch.code = self.count

    def plain_texts(self) -> list[Any]:
        """The w:t elements (DOCX) of runs without formatting of their own and
        outside links, when some of the paragraph is written otherwise; else
        none. A translation without codes prefers them: the formatting that
        covers most of the text (a long bold phrase after a short plain
        word) or a link is not the paragraph's plain text."""
        if not self.usable or not self.count:
            return []
        return [
            node
            for node, index in zip(self.texts, self.text_stretches)
            if is_plain(self.stretches[index].properties) and not self.stretches[index].linked
        ]

    def codes(self) -> list[CodeSpan]:
        if not self.usable:
            return []
        return [(stretch.code, stretch.start, stretch.end) for stretch in self.stretches if stretch.code]

    def _by_code(self) -> dict[int, Stretch]:
        return {stretch.code: stretch for stretch in self.stretches if stretch.code}

    def fits(self, codes: list[CodeSpan], length: int) -> bool:
        """Whether codes laid on a translation of `length` characters can be
        followed: in order, not overlapping, not empty, naming known
        stretches, naming every linked stretch's link at least once, and,
        where a HYPERLINK field's result is among them, in the source's
        order unless the field's character runs stand side by side (it is
        then moved as a whole)."""
        if not self.usable or not self.count or not codes:
            return False
        by_code = self._by_code()
        fixed = [stretch for stretch in by_code.values() if stretch.field is not None and not stretch.field.movable()]
        if fixed and [code_id for code_id, _, _ in codes] != sorted(by_code):
            return False
        # A link is never lost; another container (an insertion, a content
        # control) may go with its text. The stretches keep their links
        # alive, so their ids stay theirs.
        links = {id(stretch.link) for stretch in self.stretches if stretch.code and stretch.keeps_link()}
        previous = 0
        for code_id, start, end in codes:
            stretch = by_code.get(code_id)
            if stretch is None or start >= end or end > length or start < previous:
                return False
            previous = end
            if stretch.linked:
                links.discard(id(stretch.link))
        return not links

    def pieces(self, codes: list[CodeSpan], text: str) -> list[tuple[str, Stretch | None]]:
        """The translation cut at its codes; neighbours of one stretch joined."""
        by_code = self._by_code()
        pieces: list[tuple[str, Stretch | None]] = []
        cursor = 0
        cuts: list[tuple[int, int, Stretch | None]] = []
        for code_id, start, end in codes:
            cuts.append((cursor, start, None))
            cuts.append((start, end, by_code[code_id]))
            cursor = end
        cuts.append((cursor, len(text), None))
        for start, end, stretch in cuts:
            if start >= end:
                continue
            if pieces and pieces[-1][1] is stretch:
                pieces[-1] = (pieces[-1][0] + text[start:end], stretch)
            else:
                pieces.append((text[start:end], stretch))
        return pieces


def is_plain(properties: Any) -> bool:
    """Whether run properties give the text no formatting of its own: none
    at all, or only what the comparison of formattings leaves out (PPTX
    marks of the editing session)."""
    if properties is None:
        return True
    docx = str(properties.tag).startswith(_WORD)
    return _signature(properties, docx) == "<" + str(properties.tag) + "></>"


def _signature(properties: Any, docx: bool) -> str:
    if properties is None:
        return ""
    pieces: list[str] = []
    _append_signature(properties, True, docx, pieces)
    return "".join(pieces)


def _append_signature(element: Any, top: bool, docx: bool, pieces: list[str]) -> None:
    pieces.append("<" + str(element.tag))
    for name, value in element.attrib.items():
        local = local_name(str(name))
        if not docx and top and local in _IGNORED_PPTX_ATTRIBUTES:
            continue
        pieces.append(" " + str(name) + "=" + str(value) + "\x1f")
    pieces.append(">")
    if element.text:
        pieces.append(str(element.text))
    for child in element:
        if is_element(child):
            _append_signature(child, False, docx, pieces)
        if child.tail:
            pieces.append(str(child.tail))
    pieces.append("</>")


def _first_child(element: Any, tag: str) -> Any:
    for child in element:
        if is_element(child) and child.tag == tag:
            return child
    return None


def _is_hyperlink_field(instruction: list[str]) -> bool:
    words = "".join(instruction).split(None, 1)
    return bool(words) and words[0].upper() == "HYPERLINK"


def _field_link(fields: list[_ComplexField]) -> _ComplexField | None:
    """The innermost open HYPERLINK field whose result holds the walk."""
    for field in reversed(fields):
        if field.in_result and _is_hyperlink_field(field.instruction):
            return field
    return None


def _field_char(node: Any, fields: list[_ComplexField]) -> None:
    kind = node.get(_WORD + "fldCharType")
    if kind == "begin":
        fields.append(_ComplexField(node.getparent()))
    elif kind == "separate" and fields:
        fields[-1].in_result = True
        fields[-1].separate = node.getparent()
    elif kind == "end" and fields:
        fields.pop().end = node.getparent()


def _walk_docx(
    element: Any, link: Any, layout: RunLayout, fields: list[_ComplexField], marked: dict[int, Any]
) -> None:
    for child in element:
        if not is_element(child) or id(child) in marked:
            continue
        tag: str = child.tag
        if tag == _WORD + "p":
            continue
        if tag == _WORD + "t":
            run = child.getparent()
            if run.tag != _WORD + "r":
                layout.usable = False
            properties = _first_child(run, _WORD + "rPr")
            field = None if link is not None and link.tag == _HYPERLINK else _field_link(fields)
            layout.add_run(
                link if field is None else field.begin,
                run,
                properties,
                _signature(properties, True),
                text_content(child),
                field,
            )
            layout.texts.append(child)
            layout.text_stretches.append(len(layout.stretches) - 1)
        elif is_hyphen(child) and element.tag == _WORD + "r":
            # A hyphen is a character of its run's text.
            properties = _first_child(element, _WORD + "rPr")
            field = None if link is not None and link.tag == _HYPERLINK else _field_link(fields)
            hyphen = HYPHENS[local_name(tag)]
            link_or_field = link if field is None else field.begin
            layout.add_run(link_or_field, element, properties, _signature(properties, True), hyphen, field)
        elif tag == _WORD + "tab" or tag == _WORD + "br" or tag == _WORD + "cr":
            if tag != _WORD + "tab" or element.tag != _WORD + "tabs":
                _separator(element, child, link, layout, fields)
        elif tag == _WORD + "fldChar":
            _field_char(child, fields)
        elif tag == _WORD + "instrText":
            if fields and not fields[-1].in_result:
                fields[-1].instruction.append(text_content(child))
        else:
            _walk_docx(child, child if tag in _CONTAINERS else link, layout, fields, marked)


def _separator(run: Any, node: Any, link: Any, layout: RunLayout, fields: list[_ComplexField]) -> None:
    """Inside a link (a contents line's tab before its page number) a tab or
    break is a character of its run's stretch: the link holds it, with the
    run's own properties. Elsewhere it belongs to a stretch only between two
    of its runs."""
    layout.separators.append(node)
    layout.separator_offsets.append(layout.length)
    field = None if link is not None and link.tag == _HYPERLINK else _field_link(fields)
    if run.tag == _WORD + "r" and (field is not None or (link is not None and link.tag == _HYPERLINK)):
        properties = _first_child(run, _WORD + "rPr")
        character = "\t" if node.tag == _WORD + "tab" else "\n"
        layout.add_run(link if field is None else field.begin, run, properties, _signature(properties, True),
                       character, field)
    else:
        layout.length += 1


def _unframe(layout: RunLayout, paragraph: Any) -> None:
    """The containers around all of the paragraph's text (a paragraph inside
    one content control or insertion) are its frame, not a stretch of it; a
    link stays one."""
    common: set[int] | None = None
    for stretch in layout.stretches:
        chain: set[int] = set()
        holder = stretch.run.getparent()
        while holder is not None and holder is not paragraph:
            chain.add(id(holder))
            holder = holder.getparent()
        common = chain if common is None else common & chain
    if not common:
        return
    for stretch in layout.stretches:
        if stretch.field is None and stretch.link is not None and stretch.link.tag != _HYPERLINK:
            if id(stretch.link) in common:
                stretch.link = None
                stretch.linked = False


def docx_layout(paragraph: Any) -> RunLayout:
    """The stretches of a w:p's own text (not of paragraphs nested in it,
    nor of its marks: `varno.office.paragraph_marks`)."""
    layout = RunLayout()
    _walk_docx(paragraph, None, layout, [], marked_elements(docx_marks(paragraph)))
    _unframe(layout, paragraph)
    layout.number()
    return layout


def docx_codes(paragraph: Any) -> list[CodeSpan]:
    """The code pairs of a w:p's own text; empty for one formatting."""
    return docx_layout(paragraph).codes()


def pptx_layout(paragraph: Any, text: str) -> RunLayout:
    """The stretches of an a:p whose text is `text`, from its direct runs."""
    layout = RunLayout()
    pieces: list[str] = []
    for child in paragraph:
        if not is_element(child):
            continue
        if child.tag == _DRAWING + "r":
            run_text = "".join(text_content(t) for t in child if is_element(t) and t.tag == _DRAWING + "t")
            properties = _first_child(child, _DRAWING + "rPr")
            layout.add_run(None, child, properties, _signature(properties, False), run_text)
            pieces.append(run_text)
            layout.texts.append(child)
        elif child.tag == _DRAWING + "br":
            layout.length += 1
            pieces.append("\n")
            layout.texts.append(child)
    layout.usable = "".join(pieces) == text
    layout.number()
    return layout


def pptx_codes(paragraph: Any, text: str) -> list[CodeSpan]:
    """The code pairs of an a:p whose text is `text`; empty for one formatting."""
    return pptx_layout(paragraph, text).codes()
