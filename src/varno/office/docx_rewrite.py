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
from typing import Any

from varno.type_checks import checked_bool, checked_list, expected_type_error
from varno.io.atomic import raise_if_cancelled
from varno.office.docx import (
    WORD_NS as WORD_NS,
    docx_alt_targets,
    showing_frame,
    docx_container, docx_container as _docx_container,
    docx_length_of,
    docx_paragraph_text, docx_paragraph_text as _docx_paragraph_text,
    docx_text_and_marks,
    docx_text_of,
    docx_text_past,
)
from varno.office.docx_ids import DocxIds
from varno.office.docx_kept_nodes import write_docx_kept_nodes
from varno.office.hyphens import hyphens_as_elements, hyphens_as_text
from varno.office.errors import OfficeReinsertionError
from varno.office.models import OfficeWarning
from varno.office.options import MissingTranslationPolicy, OfficeExportOptions
from varno.office.inline_codes import CodeSpan
from varno.office.package import (
    alternate_twin_of,
    iter_elements,
    is_blank,
    is_element,
    local_name, local_name as _local_name,
    text_content,
    etree,
)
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
from varno.office.xml_writer import writable_translation
from varno.office.spool import RewriteProgress, RewriteProgress as _RewriteProgress, TranslationSpool, TranslationSpool as _TranslationSpool
from varno.office.docx_runs import (
    XML_SPACE as XML_SPACE,
    PARAGRAPH,
    RUN,
    TEXT,
    TAB,
    BREAK,
    CARRIAGE_RETURN,
    FIELD,
    BREAK_TYPE,
    owning_paragraph,
    own_text_nodes,
    own_separators,
    spelled_nodes,
    has_content_besides_properties,
    holds_only_properties,
)
from varno.office.docx_placement import (
    PLAIN,
    DocxSegment,
    can_share_out,
    DocxPlacement,
    first_preferred,
    field_head,
    place_piece,
)


def checked_text(value: object) -> str:
    if not isinstance(value, str):
        raise expected_type_error("str", value)
    return value


def check_rewrite_arguments(part: object, translations: object, progress: object, options: object, warnings: object) -> None:
    checked_text(part)
    if type(translations) is not TranslationSpool:
        raise expected_type_error("varno.office.backend._TranslationSpool", translations)
    if type(progress) is not RewriteProgress:
        raise expected_type_error("varno.office.backend._RewriteProgress", progress)
    if type(options) is not OfficeExportOptions:
        raise expected_type_error("varno.office.options.OfficeExportOptions", options)
    checked_list(warnings)


def handle_missing_office_translation(
    unit_id: str,
    source: str,
    part: str,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    *,
    preserve_whitespace: bool = False,
) -> None:
    checked_text(unit_id)
    checked_text(source)
    checked_text(part)
    if type(options) is not OfficeExportOptions:
        raise expected_type_error("varno.office.options.OfficeExportOptions", options)
    checked_list(warnings)
    checked_bool(preserve_whitespace)
    if not source or (not preserve_whitespace and is_blank(source)):
        return
    policy = options.missing_translation_policy
    message = "Missing translation for " + unit_id
    if policy is MissingTranslationPolicy.ERROR:
        raise OfficeReinsertionError(message)
    if policy is MissingTranslationPolicy.WARN:
        warnings.append(OfficeWarning("office.missing_translation", message, unit_id, part))
_handle_missing_office_translation = handle_missing_office_translation


def _write_docx_pieces(paragraph: Any, layout: RunLayout, codes: list[CodeSpan], text: str, ids: DocxIds) -> None:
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
    placement = DocxPlacement(paragraph, layout.texts)
    # New runs go before a mark where the first text run stood, so that a
    # field standing there can move before it too.
    mark = etree.Element(RUN)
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
                if is_element(child) and local_name(child.tag).endswith("Pr"):
                    shell.append(copy.deepcopy(child))
            ids.renumber(shell)
            if copies:
                copies[-1].append(shell)
            else:
                mark.addprevious(shell)
            sources.append(source)
            copies.append(shell)
        run = etree.Element(RUN)
        if properties is not None:
            run.append(copy.deepcopy(properties))
            ids.renumber(run)
        for node in spelled_nodes(piece, [], []):
            run.append(node)
        field = None if stretch is None else stretch.field
        if field is not None and field is open_field:
            field.end.addprevious(run)
            continue
        open_field = None
        if field is not None and not any(field is seen for seen in moved):
            moved.append(field)
            open_field = field
            for node in field_head(field) + [run, field.end]:
                place_piece(node, copies, mark)
        else:
            place_piece(run, copies, mark)
    mark.getparent().remove(mark)
    runs: list[Any] = []
    for node in layout.texts + layout.separators:
        holder = node.getparent()
        if holder.tag == RUN and not any(holder is seen for seen in runs):
            runs.append(holder)
        holder.remove(node)
    for run in runs:
        if has_content_besides_properties(run):
            continue
        parent = run.getparent()
        parent.remove(run)
        while (
            parent is not paragraph
            and parent is not placement.inner
            and parent.tag != FIELD
            and holds_only_properties(parent)
        ):
            above = parent.getparent()
            above.remove(parent)
            parent = above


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
        source = docx_paragraph_text(paragraph)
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
    placement = DocxPlacement(paragraph, layout.texts)
    # A translation of the same shape keeps the tabs and breaks where they
    # stand only where its characters can be shared out around them: in
    # plain runs or links whose texts hold the rest.
    interval_segments = [placement.segments(texts[index]) for index in range(count)]
    for index in range(count):
        if source_intervals.shaped[index]:
            piece = source_intervals.laid(index, text[cuts[index] : cuts[index + 1]])
            source_intervals.shaped[index] = can_share_out(interval_segments[index], piece)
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


def replace_docx_paragraph(
    paragraph: Any, text: str, codes: list[CodeSpan] | None = None, ids: DocxIds | None = None
) -> None:
    _write_docx_paragraph(paragraph, text, codes, ids)
_replace_docx_paragraph = replace_docx_paragraph


def _write_docx_paragraph(paragraph: Any, text: str, codes: list[CodeSpan] | None, ids: DocxIds | None) -> bool:
    """Writes a translation into a paragraph; True when some of its marks
    (`varno.office.paragraph_marks`) stood inside the text and went after
    it, for want of codes placing them, or a container of its text went
    there (`varno.office.unheld_containers`)."""
    checked_text(text)
    source, marks, places = docx_text_and_marks(paragraph)
    layout = docx_layout(paragraph)
    count = len(layout.codes())
    if source == text and (not codes or set(codes) == set(layout.codes() + mark_codes(marks, places, count))):
        return False
    hyphens_as_text(paragraph)
    # A translation that keeps every code keeps the paragraph's nodes, and
    # with them the ids that count them.
    moved = False
    if not write_docx_kept_nodes(paragraph, text, codes, source, marks, places):
        moved = _lay_docx_paragraph(paragraph, text, codes, ids, source, marks, places, layout)
    hyphens_as_elements(paragraph)
    return moved


def _lay_docx_paragraph(
    paragraph: Any,
    text: str,
    codes: list[CodeSpan] | None,
    ids: DocxIds | None,
    source: str,
    marks: list[Mark],
    places: dict[int, int],
    layout: RunLayout,
) -> bool:
    count = len(layout.codes())
    formatting, placed = split_codes(codes or [], count)
    unheld: list[list[Any]] = []
    if source != text and not (formatting and layout.fits(formatting, len(text))):
        unheld = unheld_containers(paragraph, source, text, marked_elements(marks), docx_text_of(marked_elements(marks)))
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
        source, places = docx_text_past(paragraph, marks)
        source_codes = mark_codes(marks, places, count)
    settled, moved = settle_places(source_codes, count, placed, len(source), len(text))
    marked = marked_elements(marks)
    holder = detach(paragraph, marks)
    # Codes that did not fit are not read again against what is left.
    _replace_docx_runs(paragraph, text, [] if unheld else formatting, ids)
    place_marks(paragraph, marks, settled, len(text), docx_length_of(marked), None)
    release(holder)
    return moved or bool(unheld)


def _replace_docx_runs(paragraph: Any, text: str, codes: list[CodeSpan] | None, ids: DocxIds | None) -> None:
    if codes:
        layout = docx_layout(paragraph)
        if layout.fits(codes, len(text)):
            if docx_paragraph_text(paragraph) != text or codes != layout.codes():
                if not _write_docx_in_place(paragraph, layout, codes, text):
                    owned = DocxIds(paragraph.getroottree().getroot()) if ids is None else ids
                    _write_docx_pieces(paragraph, layout, codes, text, owned)
            return
    # A translation that repeats the source (a name, a number) keeps every
    # run and its formatting as it stands.
    if docx_paragraph_text(paragraph) == text:
        return
    nodes = own_text_nodes(paragraph)
    if not nodes:
        # A paragraph of tabs or breaks alone keeps them: the translation
        # goes into a new run after them.
        run = etree.SubElement(paragraph, RUN)
        for node in spelled_nodes(text, [], []):
            run.append(node)
        return
    separators = own_separators(paragraph)
    formatting = docx_layout(paragraph)
    preferred = formatting.plain_texts()
    # In one formatting, a translation as long as the text (an upper-cased
    # copy) keeps every run where it stood.
    share = formatting.usable and formatting.count == 0
    placement = DocxPlacement(paragraph, nodes)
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
        (tabs if separator.tag == TAB else breaks).append(separator)
        if not _is_layout_break(separator):
            holder.remove(separator)
            separator.tail = None
    # Each container keeps the text it held where that text stands in the
    # translation; the rest goes to the first run that may take it.
    placement.lay(segments, text, None, (None, None), False, tabs, breaks, preferred, share)
    # A run that held only a tab or a break the translation does not keep goes with it.
    for holder in holders:
        parent = holder.getparent()
        if parent is not None and holder.tag == RUN and not has_content_besides_properties(holder):
            parent.remove(holder)
    placement.prune()


def _is_layout_break(node: Any) -> bool:
    """A page or column break: read as a line feed, but not text."""
    return node.tag == BREAK and node.get(BREAK_TYPE) in ("page", "column")


def _separator_slots(paragraph: Any) -> list[int]:
    """For each of the paragraph's own text elements, how many of its own
    tabs and breaks come before it."""
    slots: list[int] = []
    count = 0
    for node in paragraph.iter(TEXT, TAB, BREAK, CARRIAGE_RETURN):
        if owning_paragraph(node) is not paragraph:
            continue
        if node.tag == TEXT:
            slots.append(count)
        elif node.getparent() is not None and node.getparent().tag == RUN:
            count += 1
    return slots


def _lay_between_separators(
    paragraph: Any, nodes: list[Any], separators: list[Any], segments: list[DocxSegment], text: str, preferred: list[Any]
) -> bool:
    """A translation that spells the paragraph's tabs and breaks as they
    stand, in a paragraph of plain runs or of runs in one container (a
    contents line's link): each piece between them goes to the text
    elements between the same separators, which all stay where they are.
    False, changing nothing, otherwise."""
    if len(segments) > 1 and any(segment.place != PLAIN for segment in segments):
        return False
    if any("\t" in text_content(node) or "\n" in text_content(node) for node in nodes):
        return False
    spelled = "".join("\t" if separator.tag == TAB else "\n" for separator in separators)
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
        target = first_preferred(texts, preferred)
        for node in texts:
            if node is target:
                node.text = pieces[slot]
                node.set(XML_SPACE, "preserve")
            else:
                node.text = ""
    return True


def rewrite_docx_part(
    root: Any,
    part: str,
    translations: TranslationSpool,
    progress: RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: Any,
) -> None:
    check_rewrite_arguments(part, translations, progress, options, warnings)
    container = docx_container(part)
    # Alternative texts are numbered after the paragraph units, which are
    # counted from the source texts, before any paragraph is rewritten.
    ids = DocxIds(root)
    paragraphs = list(root.iter(PARAGRAPH))
    # A fallback copy of a text box takes its choice's translation; both are
    # found before any paragraph changes.
    twins = alternate_twin_of(paragraphs, docx_paragraph_text)
    sources = [docx_paragraph_text(paragraph) for paragraph in paragraphs]
    paragraph_units = sum(1 for index, source in enumerate(sources) if not is_blank(source) and index not in twins)
    # The alternative texts are numbered as extraction numbered them, on the
    # elements as read: a paragraph rewritten before them adds or drops runs.
    alt_targets = list(docx_alt_targets(root, paragraph_units)) if options.include_alt_text else []
    for index, paragraph in enumerate(paragraphs):
        raise_if_cancelled(cancellation)
        unit_id = "docx:" + container + ":p/" + str(index)
        source = sources[index]
        translation = writable_translation(translations.consume(unit_id), part)
        if translation is not None:
            if _write_docx_paragraph(paragraph, translation, translations.codes(unit_id), ids):
                warnings.append(objects_after_text(unit_id, part))
            progress.units_consumed += 1
        elif index in twins:
            twin_id = "docx:" + container + ":p/" + str(twins[index])
            twin = writable_translation(translations.lookup(twin_id), part)
            # A fallback copy that holds what its choice does not (a smart
            # tag around a word) keeps it after the text, and the choice's
            # unit says so.
            if twin is not None and _write_docx_paragraph(paragraph, twin, translations.codes(twin_id), ids):
                if not any(w.code == "office.objects_after_text" and w.unit_id == twin_id for w in warnings):
                    warnings.append(objects_after_text(twin_id, part))
        else:
            handle_missing_office_translation(unit_id, source, part, options, warnings)
    if options.include_alt_text:
        _rewrite_docx_alt_text(
            root, part, container, alt_targets, translations, progress, options, warnings, cancellation
        )
_rewrite_docx_part = rewrite_docx_part


def _rewrite_docx_alt_text(
    root: Any,
    part: str,
    container: str,
    targets: list[tuple[int, Any, str]],
    translations: TranslationSpool,
    progress: RewriteProgress,
    options: OfficeExportOptions,
    warnings: list[OfficeWarning],
    cancellation: Any,
) -> None:
    # The frame's text as read and its translation, for the picture
    # properties that repeat it.
    # (The elements are held, so that their ids stay theirs.)
    frames: dict[int, tuple[Any, str, str | None]] = {}
    # Which picture properties repeat their frame is told as read, before
    # a translation (an emptied one too) changes the frame.
    shown_by = [(element, frame) for element in list(iter_elements(root)) if (frame := showing_frame(element)) is not None]
    for index, element, attribute in targets:
        raise_if_cancelled(cancellation)
        unit_id = "docx:" + container + ":alt/" + str(index)
        translation = writable_translation(translations.consume(unit_id), part)
        frames[id(element)] = (element, str(element.get(attribute, "")), translation)
        if translation is not None:
            element.set(attribute, translation)
            progress.units_consumed += 1
        else:
            handle_missing_office_translation(unit_id, str(element.get(attribute, "")), part, options, warnings)
    # A picture's own description that says what its frame says takes the
    # frame's translation, so that the two do not disagree afterwards.
    for element, frame in shown_by:
        shown = frames.get(id(frame))
        if shown is None or shown[2] is None:
            continue
        attribute = "descr" if element.get("descr") else "title"
        if str(element.get(attribute, "")) == shown[1]:
            element.set(attribute, shown[2])


def _docx_paragraph_unit_count(root: Any) -> int:
    return sum(1 for paragraph in root.iter(PARAGRAPH) if not is_blank(docx_paragraph_text(paragraph)))
