"""Translations written into one parsed WordprocessingML part, in place.

Paragraphs find their translations by the unit id extraction gave them
("docx:" container ":p/" index over every w:p of the part). A translation
equal to the paragraph's text leaves it untouched. Otherwise a paragraph's
translation is laid into its own runs container by container: a hyperlink,
tracked insertion, content control, smart tag, custom XML element or simple
field keeps its place (and its runs untouched) where its text appears in the
translation, and the text between goes to the runs between, to a plain run
where there is one, else to a container; a link, insertion, content
control, smart tag, custom XML element or HYPERLINK field whose text the
translation does not repeat stands after the text, emptied, with the
warning below (`varno.office.unheld_containers`). Deleted text and field
codes are never touched. Its own tab and line-feed characters become w:tab and w:br elements in place of the
paragraph's own ones; a text-box paragraph nested inside it keeps its text
and gets its own translation under its own index, and tab-stop definitions
and math text are never touched. A translation whose inline codes fit the
paragraph (`varno.office.run_codes`) is laid out by them instead: in the
source's code order each coded stretch and each stretch of base text between
them goes into the runs and containers that held it; in another order each
piece gets a new run with the properties (and inside copies of the
containers) its code stood for, the rest with the paragraph's base
formatting, and a HYPERLINK field moves whole to the first piece of its
result; each copy of a tracked change or content control takes an id
that nothing else in the part uses. Alternative texts ("docx:" container
":alt/" n, with n counted as extraction counts it) are written back into
the attribute they were read from. Missing translations follow the
missing-translation policy. A paragraph's objects and anchors (comment and
bookmark ranges, drawings, fields: `varno.office.paragraph_marks`) are taken
out first and put back where the translation's codes place them; without
codes, those that stood inside the text go after it, with an
"office.objects_after_text" warning naming the unit.

Errors: `OfficeReinsertionError` "Missing translation for <unit id>" under
the ERROR policy; `AsyncExportCancelled`; the spool's errors unchanged;
`TypeError` for wrongly typed arguments.
"""

from __future__ import annotations

import bisect

import copy
from typing import Any, Final

from varno.type_checks import checked_bool, checked_list, expected_type_error
from varno.io.atomic import raise_if_cancelled
from varno.office.docx import (
    WORD_NS,
    _docx_alt_targets,
    _showing_frame,
    _docx_container,
    _docx_length_of,
    _docx_paragraph_text,
    _docx_text_and_marks,
    _docx_text_of,
    _docx_text_past,
)
from varno.office.docx_ids import _DocxIds
from varno.office.hyphens import hyphens_as_elements, hyphens_as_text
from varno.office.errors import OfficeReinsertionError
from varno.office.models import OfficeWarning
from varno.office.options import MissingTranslationPolicy, OfficeExportOptions
from varno.office.inline_codes import CodeSpan
from varno.office.package import _alternate_twin_of, _elements, _is_blank, _is_element, _local_name, _text_content, etree
from varno.office.paragraph_marks import (
    Mark,
    detach,
    mark_codes,
    marked_elements,
    number_in_order,
    objects_after_text,
    place_marks,
    release,
    settle_places,
    split_codes,
)
from varno.office.run_codes import RunLayout, docx_layout
from varno.office.unheld_containers import empty, unheld_containers
from varno.office.xml_writer import _writable_translation
from varno.office.spool import _RewriteProgress, _TranslationSpool

XML_SPACE: Final = "{http://www.w3.org/XML/1998/namespace}space"
_PARAGRAPH: Final = "{" + WORD_NS + "}p"
_RUN: Final = "{" + WORD_NS + "}r"
_TEXT: Final = "{" + WORD_NS + "}t"
_TAB: Final = "{" + WORD_NS + "}tab"
_BREAK: Final = "{" + WORD_NS + "}br"
_CARRIAGE_RETURN: Final = "{" + WORD_NS + "}cr"
_HYPERLINK: Final = "{" + WORD_NS + "}hyperlink"
_FIELD: Final = "{" + WORD_NS + "}fldSimple"
_RUN_PROPERTIES: Final = "{" + WORD_NS + "}rPr"
_BREAK_TYPE: Final = "{" + WORD_NS + "}type"


def _checked_text(value: object) -> str:
    if not isinstance(value, str):
        raise expected_type_error("str", value)
    return value


def _check_rewrite_arguments(part: object, translations: object, progress: object, options: object, warnings: object) -> None:
    _checked_text(part)
    if type(translations) is not _TranslationSpool:
        raise expected_type_error("varno.office.backend._TranslationSpool", translations)
    if type(progress) is not _RewriteProgress:
        raise expected_type_error("varno.office.backend._RewriteProgress", progress)
    if type(options) is not OfficeExportOptions:
        raise expected_type_error("varno.office.options.OfficeExportOptions", options)
    checked_list(warnings)


def _handle_missing_office_translation(
    unit_id: str,
    source: str,
    part: str,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    *,
    preserve_whitespace: bool = False,
) -> None:
    _checked_text(unit_id)
    _checked_text(source)
    _checked_text(part)
    if type(options) is not OfficeExportOptions:
        raise expected_type_error("varno.office.options.OfficeExportOptions", options)
    checked_list(warnings)
    checked_bool(preserve_whitespace)
    if not source or (not preserve_whitespace and _is_blank(source)):
        return
    policy = options.missing_translation_policy
    message = "Missing translation for " + unit_id
    if policy is MissingTranslationPolicy.ERROR:
        raise OfficeReinsertionError(message)
    if policy is MissingTranslationPolicy.WARN:
        warnings.append(OfficeWarning("office.missing_translation", message, unit_id, part))


def _owning_paragraph(element: Any) -> Any:
    node = element.getparent()
    while node is not None and node.tag != _PARAGRAPH:
        node = node.getparent()
    return node


def _own_text_nodes(paragraph: Any) -> list[Any]:
    """The w:t elements that belong to this paragraph and not to a paragraph
    nested in it (a text box), in document order."""
    return [node for node in paragraph.iter(_TEXT) if _owning_paragraph(node) is paragraph]


def _own_separators(paragraph: Any) -> list[Any]:
    """The tabs and breaks of the paragraph's own runs, which its text (and
    so its translation) spells as tab and line-feed characters. Tab-stop
    definitions and nested paragraphs are not among them."""
    return [
        node
        for node in paragraph.iter(_TAB, _BREAK, _CARRIAGE_RETURN)
        if node.getparent() is not None and node.getparent().tag == _RUN and _owning_paragraph(node) is paragraph
    ]


def _text_element(text: str) -> Any:
    node = etree.Element(_TEXT)
    node.text = text
    node.set(XML_SPACE, "preserve")
    return node


def _spelled_nodes(text: str, tabs: list[Any], breaks: list[Any]) -> list[Any]:
    """The translation as run content: text elements, with its tab and
    line-feed characters as tab and break elements. The paragraph's former
    separators are reused in order, so that a page or column break stays
    one where the translation keeps its line feed."""
    nodes: list[Any] = []
    pieces: list[str] = []
    for char in text:
        if char == "\t" or char == "\n":
            if pieces:
                nodes.append(_text_element("".join(pieces)))
                pieces = []
            reused = tabs if char == "\t" else breaks
            if reused:
                node = reused.pop(0)
                node.tail = None
                nodes.append(node)
            else:
                nodes.append(etree.Element(_TAB if char == "\t" else _BREAK))
        else:
            pieces.append(char)
    if pieces or not nodes:
        nodes.append(_text_element("".join(pieces)))
    return nodes


def _write_run_text(first: Any, text: str, tabs: list[Any], breaks: list[Any]) -> None:
    """Writes a text into a w:t, its tabs and line feeds as w:tab and w:br
    elements with a fresh w:t after each, all inside the w:t's run."""
    spelled = _spelled_nodes(text, tabs, breaks)
    first.text = spelled[0].text if spelled[0].tag == _TEXT else ""
    first.set(XML_SPACE, "preserve")
    anchor = first
    for node in spelled[1:] if spelled[0].tag == _TEXT else spelled:
        anchor.addnext(node)
        anchor = node


def _has_content_besides_properties(run: Any) -> bool:
    return any(_is_element(child) and child.tag != _RUN_PROPERTIES for child in run)


_EDITING_MARKS: Final = frozenset({"proofErr", "lastRenderedPageBreak"})


def _holds_only_properties(node: Any) -> bool:
    """Whether an element holds nothing but properties (w:sdtPr, w:sdtEndPr,
    w:smartTagPr, w:customXmlPr, a run's w:rPr) and the marks an editor
    leaves on the way (spell-check ranges, where a page last broke), none
    of which keeps a container alive."""
    for child in node:
        if not _is_element(child):
            continue
        local = _local_name(child.tag)
        if not local.endswith("Pr") and local not in _EDITING_MARKS:
            return False
    return True


# What stands between a run and its paragraph decides what a rewrite may do
# with the run's text. Every kind keeps its place where its own text appears
# in the translation, untouched.
_PLAIN: Final = 0  # directly in the paragraph, or in the container around all of its text
_LINKED: Final = 1  # in a hyperlink: never emptied, since an empty link vanishes from view
_CONTAINED: Final = 2  # tracked insertion, content control, smart tag, custom XML, a field's
# result: emptied only where its text is gone, and then removed with the runs it held (a
# field itself stays, to show its result when updated)
_FIELD_CHAR: Final = "{" + WORD_NS + "}fldChar"
_FIELD_CHAR_TYPE: Final = "{" + WORD_NS + "}fldCharType"


class _DocxSegment:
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
        return _PLAIN
    if any(node.tag == _HYPERLINK for node in chain):
        return _LINKED
    return _CONTAINED


class _Field:
    """A complex field: the run of its begin character and of its end one
    (None while the paragraph ends before it does)."""

    def __init__(self, begin: Any) -> None:
        self.begin = begin
        self.end: Any = None


class _DocxPlacement:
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
            if node.tag == _HYPERLINK or node.tag == _FIELD:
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
        for node in self.paragraph.iter(_TEXT, _FIELD_CHAR):
            if _owning_paragraph(node) is not self.paragraph:
                continue
            if node.tag == _TEXT:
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

    def segments(self, texts: list[Any]) -> list[_DocxSegment]:
        segments: list[_DocxSegment] = []
        holder: Any = None
        field: _Field | None = None
        for node in texts:
            place = self._run(node).getparent()
            within = self._field_of(node)
            if not segments or place is not holder or within is not field:
                chain = self._chain(node)[len(self.frame) :]
                kind = _place_of(chain)
                if within is not None:
                    if kind == _PLAIN:
                        kind = _CONTAINED
                    last = within.end if within.end is not None else self._run(node)
                    segment = _DocxSegment(chain, kind, self._outermost_of(within.begin), self._outermost_of(last))
                else:
                    outer = chain[0] if chain else self.outermost(node)
                    segment = _DocxSegment(chain, kind, outer, outer)
                segments.append(segment)
                holder = place
                field = within
            if within is not None and within.end is None:
                segments[-1].last_outer = self.outermost(node)
            segments[-1].texts.append(node)
            segments[-1].text += _text_content(node)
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
            if node.tag == _FIELD:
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
        segments: list[_DocxSegment],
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
            if segment.place == _PLAIN or not segment.text:
                continue
            at = text.find(segment.text, cursor)
            if at < 0:
                continue
            segment.located = True
            segment.begin = at
            cursor = at + len(segment.text)
        any_plain = any(segment.place == _PLAIN for segment in segments)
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
        segments: list[_DocxSegment],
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
                target = _first_preferred(segment.texts, preferred)
                if prefer_written:
                    for node in segment.texts:
                        if not _is_blank(_text_content(node)):
                            target = node
                            break
                for node in segment.texts:
                    if node is not target:
                        node.text = ""
                _write_run_text(target, piece, tabs, breaks)
            elif segment.place == _PLAIN:
                for node in segment.texts:
                    node.text = ""
            else:
                self.cleared.extend(segment.texts)
        if taker is None and piece:
            self._insert_run(segments, end, piece, properties, neighbours, tabs, breaks)

    def _insert_run(
        self,
        segments: list[_DocxSegment],
        end: int,
        piece: str,
        properties: Any,
        neighbours: tuple[Any, Any],
        tabs: list[Any],
        breaks: list[Any],
    ) -> None:
        """No run to hold this stretch: a new one beside the neighbouring container."""
        run = etree.Element(_RUN)
        if properties is not None:
            run.append(copy.deepcopy(properties))
        for node in _spelled_nodes(piece, tabs, breaks):
            run.append(node)
        before, after = neighbours
        if end < len(segments):
            segments[end].first_outer.addprevious(run)
        elif end > 0 and segments[end - 1].place != _PLAIN:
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
                and parent.tag != _FIELD
                and _holds_only_properties(parent)
            ):
                above = parent.getparent()
                above.remove(parent)
                parent = above
        self.cleared = []


def _first_preferred(texts: list[Any], preferred: list[Any] | None) -> Any:
    """The first of `texts` that is preferred, else the first."""
    if preferred:
        wanted = {id(node) for node in preferred}
        for node in texts:
            if id(node) in wanted:
                return node
    return texts[0]


def _taker(
    stretch: list[_DocxSegment], piece: str, any_plain: bool, preferred: list[Any] | None = None
) -> _DocxSegment | None:
    """The segment that takes a stretch of the translation: its first plain
    segment that holds a preferred text element, else its first plain
    segment, so that text a link, field or other container no longer holds
    in the translation does not end up inside it. Only a paragraph without
    any plain text (one link, one content control) gives the stretch to its
    first container with text; an empty stretch goes to no container."""
    if preferred:
        wanted = {id(node) for node in preferred}
        for segment in stretch:
            if segment.place == _PLAIN and any(id(node) in wanted for node in segment.texts):
                return segment
    for segment in stretch:
        if segment.place == _PLAIN:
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


def _field_head(field: Any) -> list[Any]:
    """The runs of a field from its begin character to its separate one."""
    head = [field.begin]
    for sibling in field.begin.itersiblings():
        head.append(sibling)
        if sibling is field.separate:
            break
    return head


def _place_piece(node: Any, copies: list[Any], mark: Any) -> None:
    if copies:
        copies[-1].append(node)
    else:
        mark.addprevious(node)


def _write_docx_pieces(paragraph: Any, layout: RunLayout, codes: list[CodeSpan], text: str, ids: _DocxIds) -> None:
    """A translation whose codes fit but do not follow the stretches in
    order: each piece in a new run with the properties of the stretch it
    stands for, inside copies of the containers (hyperlink, insertion,
    content control...) its first run stood in, neighbours in one container
    sharing the copy, where the first text run stood, inside the
    containers around all of the paragraph's text. A HYPERLINK field moves
    whole to the first piece of its result: its begin, instruction and
    separate runs before the piece, its end run after it; the field's other
    pieces there go inside it, later ones are written as its formatting
    alone. The old text, tabs and
    breaks then go, and every run and container left empty with them; runs
    holding anything else stay, and fields keep their characters, emptied of
    their result. Each copy (and each copied run property carrying a
    tracked change) gets a fresh id, since the original may stay or be
    copied twice."""
    placement = _DocxPlacement(paragraph, layout.texts)
    # New runs go before a mark where the first text run stood, so that a
    # field standing there can move before it too.
    mark = etree.Element(_RUN)
    placement.before(layout.texts[0]).addprevious(mark)
    sources: list[Any] = []  # the containers the previous piece stood in
    copies: list[Any] = []  # and their copies
    moved: list[Any] = []  # the fields moved so far
    open_field: Any = None  # the field the previous piece went into
    for piece, stretch in layout.pieces(codes, text):
        properties = layout.base_properties if stretch is None else stretch.properties
        chain = [] if stretch is None else placement.containers_of(stretch.run)
        shared = 0
        while shared < len(chain) and shared < len(sources) and chain[shared] is sources[shared]:
            shared += 1
        del sources[shared:]
        del copies[shared:]
        for source in chain[shared:]:
            shell = etree.Element(source.tag, dict(source.attrib))
            for child in source:
                if _is_element(child) and _local_name(child.tag).endswith("Pr"):
                    shell.append(copy.deepcopy(child))
            ids.renumber(shell)
            if copies:
                copies[-1].append(shell)
            else:
                mark.addprevious(shell)
            sources.append(source)
            copies.append(shell)
        run = etree.Element(_RUN)
        if properties is not None:
            run.append(copy.deepcopy(properties))
            ids.renumber(run)
        for node in _spelled_nodes(piece, [], []):
            run.append(node)
        field = None if stretch is None else stretch.field
        if field is not None and field is open_field:
            field.end.addprevious(run)
            continue
        open_field = None
        if field is not None and not any(field is seen for seen in moved):
            moved.append(field)
            open_field = field
            for node in _field_head(field) + [run, field.end]:
                _place_piece(node, copies, mark)
        else:
            _place_piece(run, copies, mark)
    mark.getparent().remove(mark)
    runs: list[Any] = []
    for node in layout.texts + layout.separators:
        holder = node.getparent()
        if holder.tag == _RUN and not any(holder is seen for seen in runs):
            runs.append(holder)
        holder.remove(node)
    for run in runs:
        if _has_content_besides_properties(run):
            continue
        parent = run.getparent()
        parent.remove(run)
        while (
            parent is not paragraph
            and parent is not placement.inner
            and parent.tag != _FIELD
            and _holds_only_properties(parent)
        ):
            above = parent.getparent()
            above.remove(parent)
            parent = above


def _can_share_out(segments: list[_DocxSegment], text: str) -> bool:
    if "\t" in text or "\n" in text or any(segment.place == _CONTAINED for segment in segments):
        return False
    return sum(len(segment.text) for segment in segments) == len(text)


def _share_out(segments: list[_DocxSegment], text: str) -> bool:
    """Gives each text element of `segments` (in plain runs or links) as
    many characters of `text` as it held, when `text` is as long as what
    they hold and has no tab or break: an interval written with the same
    length (an upper-cased copy) keeps every run, spell-check range and
    hyphen where it stood. False, changing nothing, otherwise."""
    if not _can_share_out(segments, text):
        return False
    cursor = 0
    for segment in segments:
        for node in segment.texts:
            size = len(_text_content(node))
            share = text[cursor : cursor + size]
            cursor += size
            if share != _text_content(node):
                node.text = share
                if share.startswith(" ") or share.endswith(" "):
                    node.set(XML_SPACE, "preserve")
    return True


class _SourceIntervals:
    """The intervals of a paragraph's source (its coded stretches and the
    base text between them) that a translation cut at the same codes
    repeats as they are, with the source offsets where the intervals start
    and end; the other intervals whose translation is as long and has the
    same tabs and breaks at the same places (an upper-cased copy); and, in
    each other interval, how many tabs and breaks the translation repeats at
    its start and at its end."""

    def __init__(self, paragraph: Any, layout: RunLayout, text: str, cuts: list[int]) -> None:
        count = len(cuts) - 1
        self.kept = [False] * count
        self.shaped = [False] * count
        self.lead = [0] * count
        self.trail = [0] * count
        self.cuts: list[int] = []
        source = _docx_paragraph_text(paragraph)
        if len(source) != layout.length:
            return
        source_cuts = [0]
        for _, start, end in layout.codes():
            source_cuts += [start, end]
        source_cuts.append(layout.length)
        if len(source_cuts) != len(cuts):
            return
        self.cuts = source_cuts
        for index in range(count):
            before = source[source_cuts[index] : source_cuts[index + 1]]
            after = text[cuts[index] : cuts[index + 1]]
            self.kept[index] = before == after
            self.shaped[index] = not self.kept[index] and _same_shape(before, after)
            if not self.kept[index]:
                # A break that starts or ends the interval in both stays as
                # it stands (a paragraph that opens with a line break keeps
                # that run).
                self.lead[index] = _common_separators(before, after)
                rest = min(len(before), len(after)) - self.lead[index]
                self.trail[index] = _common_separators(before[::-1][:rest], after[::-1][:rest])

    def keeps_separator(self, at: int) -> bool:
        """Whether the tab or break at a source offset stays where it stands."""
        if not self.cuts:
            return False
        index = bisect.bisect_right(self.cuts, at) - 1
        if index < 0 or index >= len(self.kept):
            return False
        start, end = self.cuts[index], self.cuts[index + 1]
        if self.kept[index] or self.shaped[index]:
            return True
        return at < start + self.lead[index] or at + self.trail[index] >= end

    def laid(self, index: int, piece: str) -> str:
        """The part of an interval's translation written afresh."""
        if not self.cuts:
            return piece
        if self.shaped[index]:
            return piece.replace("\t", "").replace("\n", "")
        return piece[self.lead[index] : len(piece) - self.trail[index]]


def _same_shape(before: str, after: str) -> bool:
    """Whether two texts are as long and have the same tabs and breaks at
    the same places."""
    if len(before) != len(after):
        return False
    return all((a in "\t\n" or b in "\t\n") <= (a == b) for a, b in zip(before, after))


def _common_separators(before: str, after: str) -> int:
    count = 0
    while count < len(before) and count < len(after) and before[count] in "\t\n" and before[count] == after[count]:
        count += 1
    return count


def _write_docx_in_place(paragraph: Any, layout: RunLayout, codes: list[CodeSpan], text: str) -> bool:
    """A translation whose codes name the paragraph's stretches in their own
    order: the source and the translation cut into the same sequence of
    intervals (the coded stretches and the base text between them), and each
    interval of the translation is laid into the runs and containers that
    held the same interval of the source. False, changing nothing, when the
    codes are in another order."""
    source = layout.codes()
    if [code[0] for code in source] != [code[0] for code in codes]:
        return False
    count = 2 * len(codes) + 1
    intervals: list[int] = []
    coded = 0
    for stretch in layout.stretches:
        intervals.append(2 * coded + 1 if stretch.code else 2 * coded)
        if stretch.code:
            coded += 1
    texts: list[list[Any]] = [[] for _ in range(count)]
    for node, stretch_index in zip(layout.texts, layout.text_stretches):
        texts[intervals[stretch_index]].append(node)
    cuts = [0]
    for _, start, end in codes:
        cuts.append(start)
        cuts.append(end)
    cuts.append(len(text))
    properties: list[Any] = [layout.base_properties] * count
    position = {code[0]: index for index, code in enumerate(codes)}
    for stretch in layout.stretches:
        if stretch.code:
            properties[2 * position[stretch.code] + 1] = stretch.properties
    # An interval the translation repeats keeps its runs, tabs and breaks as
    # they stand (a contents line's tab keeps its run and link).
    source_intervals = _SourceIntervals(paragraph, layout, text, cuts)
    placement = _DocxPlacement(paragraph, layout.texts)
    # A translation of the same shape keeps the tabs and breaks where they
    # stand only where its characters can be shared out around them: in
    # plain runs or links whose texts hold the rest.
    interval_segments = [placement.segments(texts[index]) for index in range(count)]
    for index in range(count):
        if source_intervals.shaped[index]:
            piece = source_intervals.laid(index, text[cuts[index] : cuts[index + 1]])
            source_intervals.shaped[index] = _can_share_out(interval_segments[index], piece)
    # The tabs and breaks of the other intervals are characters of the
    # translation, written afresh.
    for separator, at in zip(layout.separators, layout.separator_offsets):
        if not source_intervals.keeps_separator(at):
            separator.getparent().remove(separator)
    for index in range(count):
        if source_intervals.kept[index]:
            continue
        before: Any = None
        for later in range(index + 1, count):
            if texts[later]:
                before = placement.before(texts[later][0])
                break
        after: Any = None
        for earlier in range(index - 1, -1, -1):
            if texts[earlier]:
                after = placement.after(texts[earlier][-1])
                break
        piece = source_intervals.laid(index, text[cuts[index] : cuts[index + 1]])
        placement.lay(interval_segments[index], piece, properties[index], (before, after), True, [], [], share=True)
    placement.prune()
    return True


def _replace_docx_paragraph(
    paragraph: Any, text: str, codes: list[CodeSpan] | None = None, ids: _DocxIds | None = None
) -> None:
    _write_docx_paragraph(paragraph, text, codes, ids)


def _write_docx_paragraph(paragraph: Any, text: str, codes: list[CodeSpan] | None, ids: _DocxIds | None) -> bool:
    """Writes a translation into a paragraph; True when some of its marks
    (`varno.office.paragraph_marks`) stood inside the text and went after
    it, for want of codes placing them, or a container of its text went
    there (`varno.office.unheld_containers`)."""
    _checked_text(text)
    source, marks, places = _docx_text_and_marks(paragraph)
    layout = docx_layout(paragraph)
    count = len(layout.codes())
    if source == text and (not codes or set(codes) == set(layout.codes() + mark_codes(marks, places, count))):
        return False
    hyphens_as_text(paragraph)
    moved = _lay_docx_paragraph(paragraph, text, codes, ids, source, marks, places, layout)
    hyphens_as_elements(paragraph)
    return moved


def _lay_docx_paragraph(
    paragraph: Any,
    text: str,
    codes: list[CodeSpan] | None,
    ids: _DocxIds | None,
    source: str,
    marks: list[Mark],
    places: dict[int, int],
    layout: RunLayout,
) -> bool:
    count = len(layout.codes())
    formatting, placed = split_codes(codes or [], count)
    unheld: list[list[Any]] = []
    if source != text and not (formatting and layout.fits(formatting, len(text))):
        unheld = unheld_containers(paragraph, source, text, marked_elements(marks), _docx_text_of(marked_elements(marks)))
    if not marks and not unheld:
        _replace_docx_runs(paragraph, text, codes, ids)
        return False
    source_codes = mark_codes(marks, places, count)
    if unheld:
        # They stand after every mark that has a code, numbered in order.
        held_marks = marked_elements(marks)
        for group in unheld:
            empty(group, held_marks)
        marks = marks + [Mark(group) for group in unheld]
        number_in_order(paragraph, marks)
        source, places = _docx_text_past(paragraph, marks)
        source_codes = mark_codes(marks, places, count)
    settled, moved = settle_places(source_codes, count, placed, len(source), len(text))
    marked = marked_elements(marks)
    holder = detach(paragraph, marks)
    # Codes that did not fit are not read again against what is left.
    _replace_docx_runs(paragraph, text, [] if unheld else formatting, ids)
    place_marks(paragraph, marks, settled, len(text), _docx_length_of(marked), None)
    release(holder)
    return moved or bool(unheld)


def _replace_docx_runs(paragraph: Any, text: str, codes: list[CodeSpan] | None, ids: _DocxIds | None) -> None:
    if codes:
        layout = docx_layout(paragraph)
        if layout.fits(codes, len(text)):
            if _docx_paragraph_text(paragraph) != text or codes != layout.codes():
                if not _write_docx_in_place(paragraph, layout, codes, text):
                    owned = _DocxIds(paragraph.getroottree().getroot()) if ids is None else ids
                    _write_docx_pieces(paragraph, layout, codes, text, owned)
            return
    # A translation that repeats the source (a name, a number) keeps every
    # run and its formatting as it stands.
    if _docx_paragraph_text(paragraph) == text:
        return
    nodes = _own_text_nodes(paragraph)
    if not nodes:
        # A paragraph of tabs or breaks alone keeps them: the translation
        # goes into a new run after them.
        run = etree.SubElement(paragraph, _RUN)
        for node in _spelled_nodes(text, [], []):
            run.append(node)
        return
    separators = _own_separators(paragraph)
    formatting = docx_layout(paragraph)
    preferred = formatting.plain_texts()
    # In one formatting, a translation as long as the text (an upper-cased
    # copy) keeps every run where it stood.
    share = formatting.usable and formatting.count == 0
    placement = _DocxPlacement(paragraph, nodes)
    segments = placement.segments(nodes)
    if separators and _lay_between_separators(paragraph, nodes, separators, segments, text, preferred):
        return
    # The translation carries the paragraph's tabs and breaks as characters;
    # keeping the old elements where they stood would repeat them. They are
    # reused in order for the translation's own, and a page or column break
    # the translation has no line feed for stays where it stood: it is
    # layout, not text.
    tabs: list[Any] = []
    breaks: list[Any] = []
    holders: list[Any] = []
    for separator in separators:
        holder = separator.getparent()
        if not any(holder is seen for seen in holders):
            holders.append(holder)
        (tabs if separator.tag == _TAB else breaks).append(separator)
        if not _is_layout_break(separator):
            holder.remove(separator)
            separator.tail = None
    # Each container keeps the text it held where that text stands in the
    # translation; the rest goes to the first run that may take it.
    placement.lay(segments, text, None, (None, None), False, tabs, breaks, preferred, share)
    # A run that held only a tab or a break the translation does not keep goes with it.
    for holder in holders:
        parent = holder.getparent()
        if parent is not None and holder.tag == _RUN and not _has_content_besides_properties(holder):
            parent.remove(holder)
    placement.prune()


def _is_layout_break(node: Any) -> bool:
    """A page or column break: read as a line feed, but not text."""
    return node.tag == _BREAK and node.get(_BREAK_TYPE) in ("page", "column")


def _separator_slots(paragraph: Any) -> list[int]:
    """For each of the paragraph's own text elements, how many of its own
    tabs and breaks come before it."""
    slots: list[int] = []
    count = 0
    for node in paragraph.iter(_TEXT, _TAB, _BREAK, _CARRIAGE_RETURN):
        if _owning_paragraph(node) is not paragraph:
            continue
        if node.tag == _TEXT:
            slots.append(count)
        elif node.getparent() is not None and node.getparent().tag == _RUN:
            count += 1
    return slots


def _lay_between_separators(
    paragraph: Any, nodes: list[Any], separators: list[Any], segments: list[_DocxSegment], text: str, preferred: list[Any]
) -> bool:
    """A translation that spells the paragraph's tabs and breaks as they
    stand, in a paragraph of plain runs or of runs in one container (a
    contents line's link): each piece between them goes to the text
    elements between the same separators, which all stay where they are.
    False, changing nothing, otherwise."""
    if len(segments) > 1 and any(segment.place != _PLAIN for segment in segments):
        return False
    if any("\t" in _text_content(node) or "\n" in _text_content(node) for node in nodes):
        return False
    spelled = "".join("\t" if separator.tag == _TAB else "\n" for separator in separators)
    pieces: list[str] = [""]
    found: list[str] = []
    for char in text:
        if char == "\t" or char == "\n":
            found.append(char)
            pieces.append("")
        else:
            pieces[-1] += char
    if "".join(found) != spelled:
        return False
    slots = _separator_slots(paragraph)
    held: dict[int, list[Any]] = {}
    for node, slot in zip(nodes, slots):
        held.setdefault(slot, []).append(node)
    if any(piece and slot not in held for slot, piece in enumerate(pieces)):
        return False
    for slot, texts in held.items():
        target = _first_preferred(texts, preferred)
        for node in texts:
            if node is target:
                node.text = pieces[slot]
                node.set(XML_SPACE, "preserve")
            else:
                node.text = ""
    return True


def _rewrite_docx_part(
    root: Any,
    part: str,
    translations: _TranslationSpool,
    progress: _RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: Any,
) -> None:
    _check_rewrite_arguments(part, translations, progress, options, warnings)
    container = _docx_container(part)
    # Alternative texts are numbered after the paragraph units, which are
    # counted from the source texts, before any paragraph is rewritten.
    ids = _DocxIds(root)
    paragraphs = list(root.iter(_PARAGRAPH))
    # A fallback copy of a text box takes its choice's translation; both are
    # found before any paragraph changes.
    twins = _alternate_twin_of(paragraphs, _docx_paragraph_text)
    sources = [_docx_paragraph_text(paragraph) for paragraph in paragraphs]
    paragraph_units = sum(1 for index, source in enumerate(sources) if not _is_blank(source) and index not in twins)
    # The alternative texts are numbered as extraction numbered them, on the
    # elements as read: a paragraph rewritten before them adds or drops runs.
    alt_targets = list(_docx_alt_targets(root, paragraph_units)) if options.include_alt_text else []
    for index, paragraph in enumerate(paragraphs):
        raise_if_cancelled(cancellation)
        unit_id = "docx:" + container + ":p/" + str(index)
        source = sources[index]
        translation = _writable_translation(translations.consume(unit_id), part)
        if translation is not None:
            if _write_docx_paragraph(paragraph, translation, translations.codes(unit_id), ids):
                warnings.append(objects_after_text(unit_id, part))
            progress.units_consumed += 1
        elif index in twins:
            twin_id = "docx:" + container + ":p/" + str(twins[index])
            twin = _writable_translation(translations.lookup(twin_id), part)
            # A fallback copy that holds what its choice does not (a smart
            # tag around a word) keeps it after the text, and the choice's
            # unit says so.
            if twin is not None and _write_docx_paragraph(paragraph, twin, translations.codes(twin_id), ids):
                if not any(w.code == "office.objects_after_text" and w.unit_id == twin_id for w in warnings):
                    warnings.append(objects_after_text(twin_id, part))
        else:
            _handle_missing_office_translation(unit_id, source, part, options, warnings)
    if options.include_alt_text:
        _rewrite_docx_alt_text(
            root, part, container, alt_targets, translations, progress, options, warnings, cancellation
        )


def _rewrite_docx_alt_text(
    root: Any,
    part: str,
    container: str,
    targets: list[tuple[int, Any, str]],
    translations: _TranslationSpool,
    progress: _RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: Any,
) -> None:
    # The frame's text as read and its translation, for the picture
    # properties that repeat it.
    # (The elements are held, so that their ids stay theirs.)
    frames: dict[int, tuple[Any, str, str | None]] = {}
    for index, element, attribute in targets:
        raise_if_cancelled(cancellation)
        unit_id = "docx:" + container + ":alt/" + str(index)
        translation = _writable_translation(translations.consume(unit_id), part)
        frames[id(element)] = (element, str(element.get(attribute, "")), translation)
        if translation is not None:
            element.set(attribute, translation)
            progress.units_consumed += 1
        else:
            _handle_missing_office_translation(unit_id, str(element.get(attribute, "")), part, options, warnings)
    # A picture's own description that says what its frame says takes the
    # frame's translation, so that the two do not disagree afterwards.
    for element in list(_elements(root)):
        frame = _showing_frame(element)
        if frame is None:
            continue
        shown = frames.get(id(frame))
        if shown is None or shown[2] is None:
            continue
        attribute = "descr" if element.get("descr") else "title"
        if str(element.get(attribute, "")) == shown[1]:
            element.set(attribute, shown[2])


def _docx_paragraph_unit_count(root: Any) -> int:
    return sum(1 for paragraph in root.iter(_PARAGRAPH) if not _is_blank(_docx_paragraph_text(paragraph)))
