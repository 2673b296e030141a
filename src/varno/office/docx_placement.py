"""A translation's text placed among the runs and containers of one
WordprocessingML paragraph: the paragraph's text cut into segments by the
container each stands in (plain, a hyperlink, a tracked insertion, content
control, smart tag, custom XML element or field), and each stretch of the
translation handed to the segment that held it, or, where none did, to a
plain run, else to a container, the rest emptied."""

from __future__ import annotations

import copy
from typing import Any, Final

from varno.office.docx import WORD_NS
from varno.office.package import is_blank, text_content, etree
from varno.office.docx_runs import (
    XML_SPACE,
    RUN,
    TEXT,
    HYPERLINK,
    FIELD,
    owning_paragraph,
    spelled_nodes,
    write_run_text,
    holds_only_properties,
)


# What stands between a run and its paragraph decides what a rewrite may do
# with the run's text. Every kind keeps its place where its own text appears
# in the translation, untouched.
PLAIN: Final = 0  # directly in the paragraph, or in the container around all of its text
_LINKED: Final = 1  # in a hyperlink: never emptied, since an empty link vanishes from view
_CONTAINED: Final = 2  # tracked insertion, content control, smart tag, custom XML, a field's
# result: emptied only where its text is gone, and then removed with the runs it held (a
# field itself stays, to show its result when updated)
_FIELD_CHAR: Final = "{" + WORD_NS + "}fldChar"
_FIELD_CHAR_TYPE: Final = "{" + WORD_NS + "}fldCharType"


class DocxSegment:
    """Consecutive own text elements of a paragraph whose runs stand in the
    same container, with the text they hold and, when the container's text
    was found in the translation, where."""

    def __init__(self, chain: list[Any], place: int, first_outer: Any, last_outer: Any) -> None:
        self.chain = chain
        self.place = place
        # What a new run before the segment goes before, and one after it after.
        self.first_outer = first_outer
        self.last_outer = last_outer
        self.texts: list[Any] = []
        self.text = ""
        self.located = False
        self.begin = 0


def _place_of(chain: list[Any]) -> int:
    if not chain:
        return PLAIN
    if any(node.tag == HYPERLINK for node in chain):
        return _LINKED
    return _CONTAINED


class _Field:
    """A complex field: the run of its begin character and of its end one
    (None while the paragraph ends before it does)."""

    def __init__(self, begin: Any) -> None:
        self.begin = begin
        self.end: Any = None


def can_share_out(segments: list[DocxSegment], text: str) -> bool:
    if "\t" in text or "\n" in text or any(segment.place == _CONTAINED for segment in segments):
        return False
    return sum(len(segment.text) for segment in segments) == len(text)


def _share_out(segments: list[DocxSegment], text: str) -> bool:
    """Gives each text element of `segments` (in plain runs or links) as
    many characters of `text` as it held, when `text` is as long as what
    they hold and has no tab or break: an interval written with the same
    length (an upper-cased copy) keeps every run, spell-check range and
    hyphen where it stood. False, changing nothing, otherwise."""
    if not can_share_out(segments, text):
        return False
    cursor = 0
    for segment in segments:
        for node in segment.texts:
            size = len(text_content(node))
            share = text[cursor : cursor + size]
            cursor += size
            if share != text_content(node):
                node.text = share
                if share.startswith(" ") or share.endswith(" "):
                    node.set(XML_SPACE, "preserve")
    return True


class DocxPlacement:
    """Lays translated text into a paragraph's runs so that each container
    (hyperlink, tracked insertion, content control, smart tag, custom XML,
    simple field) and each complex field's result keeps the text it held; the
    field characters and instructions are never touched. The frame is the chain of
    containers around all of the paragraph's text (a paragraph inside one
    content control, or one insertion); within it the text counts as plain.
    Runs and containers emptied on the way are removed by `prune`, once every
    piece has been written."""

    def __init__(self, paragraph: Any, texts: list[Any]) -> None:
        self.paragraph = paragraph
        frame: list[Any] = []
        for position, node in enumerate(texts):
            chain = self._chain(node)
            if position == 0:
                frame = chain
                continue
            shared = 0
            while shared < len(frame) and shared < len(chain) and frame[shared] is chain[shared]:
                shared += 1
            del frame[shared:]
        # A link or field around everything stays one, as it does beside other text.
        for position, node in enumerate(frame):
            if node.tag == HYPERLINK or node.tag == FIELD:
                del frame[position:]
                break
        self.frame = frame
        self.inner: Any = frame[-1] if frame else paragraph
        self.cleared: list[Any] = []
        self.fields: dict[int, _Field] = {}
        # The w:t elements themselves, so that their ids stay theirs.
        self.field_texts: list[Any] = []
        self._find_field_results()

    def _find_field_results(self) -> None:
        """Maps each text element of a complex field's result (between its
        separate and end characters) to the outermost field holding it."""
        open_fields: list[tuple[_Field, bool]] = []
        for node in self.paragraph.iter(TEXT, _FIELD_CHAR):
            if owning_paragraph(node) is not self.paragraph:
                continue
            if node.tag == TEXT:
                for field, in_result in open_fields:
                    if in_result:
                        self.fields[id(node)] = field
                        self.field_texts.append(node)
                        break
                continue
            kind = node.get(_FIELD_CHAR_TYPE)
            if kind == "begin":
                open_fields.append((_Field(node.getparent()), False))
            elif kind == "separate" and open_fields:
                open_fields[-1] = (open_fields[-1][0], True)
            elif kind == "end" and open_fields:
                open_fields.pop()[0].end = node.getparent()

    def _field_of(self, node: Any) -> _Field | None:
        return self.fields.get(id(node))

    def _outermost_of(self, element: Any) -> Any:
        while element.getparent() is not None and element.getparent() is not self.inner:
            if element.getparent() is self.paragraph:
                break
            element = element.getparent()
        return element

    def _run(self, node: Any) -> Any:
        run = node.getparent()
        return node if run is None or run is self.paragraph else run

    def _chain(self, node: Any) -> list[Any]:
        chain: list[Any] = []
        holder = self._run(node).getparent()
        while holder is not None and holder is not self.paragraph:
            chain.append(holder)
            holder = holder.getparent()
        chain.reverse()
        return chain

    def segments(self, texts: list[Any]) -> list[DocxSegment]:
        segments: list[DocxSegment] = []
        holder: Any = None
        field: _Field | None = None
        for node in texts:
            place = self._run(node).getparent()
            within = self._field_of(node)
            if not segments or place is not holder or within is not field:
                chain = self._chain(node)[len(self.frame) :]
                kind = _place_of(chain)
                if within is not None:
                    if kind == PLAIN:
                        kind = _CONTAINED
                    last = within.end if within.end is not None else self._run(node)
                    segment = DocxSegment(chain, kind, self._outermost_of(within.begin), self._outermost_of(last))
                else:
                    outer = chain[0] if chain else self.outermost(node)
                    segment = DocxSegment(chain, kind, outer, outer)
                segments.append(segment)
                holder = place
                field = within
            if within is not None and within.end is None:
                segments[-1].last_outer = self.outermost(node)
            segments[-1].texts.append(node)
            segments[-1].text += text_content(node)
        return segments

    def containers_of(self, run: Any) -> list[Any]:
        """The containers of a run below the frame, outermost first, up to
        the first simple field (a field is never repeated)."""
        chain: list[Any] = []
        holder = run.getparent()
        while holder is not None and holder is not self.paragraph:
            chain.append(holder)
            holder = holder.getparent()
        chain.reverse()
        chain = chain[len(self.frame) :]
        for position, node in enumerate(chain):
            if node.tag == FIELD:
                return chain[:position]
        return chain

    def outermost(self, node: Any) -> Any:
        """The element of `node`'s run chain that stands directly in the frame."""
        return self._outermost_of(self._run(node))

    def before(self, node: Any) -> Any:
        """What new text standing before `node` goes before: outside any
        field whose result holds it."""
        field = self._field_of(node)
        return self.outermost(node) if field is None else self._outermost_of(field.begin)

    def after(self, node: Any) -> Any:
        """What new text standing after `node` goes after."""
        field = self._field_of(node)
        return self.outermost(node) if field is None or field.end is None else self._outermost_of(field.end)

    def lay(
        self,
        segments: list[DocxSegment],
        text: str,
        properties: Any,
        neighbours: tuple[Any, Any],
        prefer_written: bool,
        tabs: list[Any],
        breaks: list[Any],
        preferred: list[Any] | None = None,
        share: bool = False,
    ) -> None:
        """Lays `text` into `segments`. With `share`, a text as long as the
        one they hold, in plain runs or links and without tabs or breaks,
        gives each text element as many characters as it held. A segment in a container whose text
        stands in `text` (in order) keeps it untouched; the text between such
        segments goes to the first plain segment between them, else to a new
        run there, and a link or container whose text is not found is emptied;
        in a paragraph without plain text it goes to the first container
        there with text instead. A stretch
        equal to the text its segments hold leaves them untouched. Where no
        segment can take a stretch it gets a new run with `properties`,
        beside the neighbouring container, else before or after the given
        neighbours, else at the end of the frame. With `prefer_written`, the
        taking segment writes into its first text element that is not blank.
        A stretch goes to the first plain segment holding one of the
        `preferred` text elements (those without formatting of their own), and into
        the first of them, where there is one."""
        if share and _share_out(segments, text):
            return
        cursor = 0
        for segment in segments:
            if segment.place == PLAIN or not segment.text:
                continue
            at = text.find(segment.text, cursor)
            if at < 0:
                continue
            segment.located = True
            segment.begin = at
            cursor = at + len(segment.text)
        any_plain = any(segment.place == PLAIN for segment in segments)
        gap_start = 0
        first = 0
        for index in range(len(segments) + 1):
            if index < len(segments) and not segments[index].located:
                continue
            gap_end = segments[index].begin if index < len(segments) else len(text)
            piece = text[gap_start:gap_end]
            self._lay_stretch(
                segments, first, index, piece, properties, neighbours, prefer_written, tabs, breaks, any_plain, preferred
            )
            if index < len(segments):
                gap_start = segments[index].begin + len(segments[index].text)
                first = index + 1

    def _lay_stretch(
        self,
        segments: list[DocxSegment],
        first: int,
        end: int,
        piece: str,
        properties: Any,
        neighbours: tuple[Any, Any],
        prefer_written: bool,
        tabs: list[Any],
        breaks: list[Any],
        any_plain: bool,
        preferred: list[Any] | None = None,
    ) -> None:
        stretch = segments[first:end]
        if "".join(segment.text for segment in stretch) == piece:
            return
        taker = _taker(stretch, piece, any_plain, preferred)
        for segment in stretch:
            if segment is taker:
                target = first_preferred(segment.texts, preferred)
                if prefer_written:
                    for node in segment.texts:
                        if not is_blank(text_content(node)):
                            target = node
                            break
                for node in segment.texts:
                    if node is not target:
                        node.text = ""
                write_run_text(target, piece, tabs, breaks)
            elif segment.place == PLAIN:
                for node in segment.texts:
                    node.text = ""
            else:
                self.cleared.extend(segment.texts)
        if taker is None and piece:
            self._insert_run(segments, end, piece, properties, neighbours, tabs, breaks)

    def _insert_run(
        self,
        segments: list[DocxSegment],
        end: int,
        piece: str,
        properties: Any,
        neighbours: tuple[Any, Any],
        tabs: list[Any],
        breaks: list[Any],
    ) -> None:
        """No run to hold this stretch: a new one beside the neighbouring container."""
        run = etree.Element(RUN)
        if properties is not None:
            run.append(copy.deepcopy(properties))
        for node in spelled_nodes(piece, tabs, breaks):
            run.append(node)
        before, after = neighbours
        if end < len(segments):
            segments[end].first_outer.addprevious(run)
        elif end > 0 and segments[end - 1].place != PLAIN:
            segments[end - 1].last_outer.addnext(run)
        elif before is not None:
            before.addprevious(run)
        elif after is not None:
            after.addnext(run)
        else:
            self.inner.append(run)

    def prune(self) -> None:
        """Removes the text elements of emptied containers, then the runs and
        containers left with nothing in them: a link whose text the
        translation no longer holds goes with it, a field stays to show its
        result."""
        for node in self.cleared:
            parent = node.getparent()
            if parent is None:
                continue
            parent.remove(node)
            while (
                parent is not None
                and parent is not self.inner
                and parent is not self.paragraph
                and parent.tag != FIELD
                and holds_only_properties(parent)
            ):
                above = parent.getparent()
                above.remove(parent)
                parent = above
        self.cleared = []


def first_preferred(texts: list[Any], preferred: list[Any] | None) -> Any:
    """The first of `texts` that is preferred, else the first."""
    if preferred:
        wanted = {id(node) for node in preferred}
        for node in texts:
            if id(node) in wanted:
                return node
    return texts[0]


def _taker(
    stretch: list[DocxSegment], piece: str, any_plain: bool, preferred: list[Any] | None = None
) -> DocxSegment | None:
    """The segment that takes a stretch of the translation: its first plain
    segment that holds a preferred text element, else its first plain
    segment, so that text a link, field or other container no longer holds
    in the translation does not end up inside it. Only a paragraph without
    any plain text (one link, one content control) gives the stretch to its
    first container with text; an empty stretch goes to no container."""
    if preferred:
        wanted = {id(node) for node in preferred}
        for segment in stretch:
            if segment.place == PLAIN and any(id(node) in wanted for node in segment.texts):
                return segment
    for segment in stretch:
        if segment.place == PLAIN:
            return segment
    if not piece or any_plain:
        return None
    for segment in stretch:
        if segment.place == _LINKED and segment.text:
            return segment
    for segment in stretch:
        if segment.place == _CONTAINED and segment.text:
            return segment
    return None


def field_head(field: Any) -> list[Any]:
    """The runs of a field from its begin character to its separate one."""
    head = [field.begin]
    for sibling in field.begin.itersiblings():
        head.append(sibling)
        if sibling is field.separate:
            break
    return head


def place_piece(node: Any, copies: list[Any], mark: Any) -> None:
    if copies:
        copies[-1].append(node)
    else:
        mark.addprevious(node)
