"""The HTML writer's serializing pass: the source's parser events written
back out, each translated element's text replaced by its translation.
"""

from __future__ import annotations

import json
import sys
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from typing import Any

from varno.type_checks import expected_type_error as _type_error
from varno.exporters.html.copy_check import CopyCheck
from varno.exporters.html.raw_tags import RawTags, Taken, respelled, same_attributes, written_attributes
from varno.exporters.html.source_tags import with_source_tags
from varno.exporters.html.stretches import split_rendered
from varno.io.atomic import raise_if_cancelled
from varno.parsers.html.extraction import WHITESPACE as _WHITESPACE, is_inline_tag, is_opaque_tag, is_standalone_tag
from varno.exporters.html.kinds import (
    BLOCK_KINDS,
    IMPLIED_TAGS,
    KIND_BLOCK_INLINE, KIND_BLOCK_INLINE as _KIND_BLOCK_INLINE,
    KIND_BLOCK_TEXT, KIND_BLOCK_TEXT as _KIND_BLOCK_TEXT,
    KIND_IMAGE, KIND_IMAGE as _KIND_IMAGE,
    KIND_META, KIND_META as _KIND_META,
    KIND_TRANSPARENT,
    PASSES_DIFFER,
    RAW_TEXT_TAGS, RAW_TEXT_TAGS as _RAW_TEXT_TAGS,
    TextWriter, TextWriter as _TextWriter,
    UNBALANCED,
    VOID_TAGS, VOID_TAGS as _VOID_TAGS,
)
from varno.exporters.html.page_codec import declares_encoding, normalize_html_encoding, normalize_html_encoding as _normalize_html_encoding, parser_text, parser_text as _parser_text
from varno.exporters.html.codes import alt_mark, escape, escape as _escape, escape_text, escape_text as _escape_text


# --- serializer -----------------------------------------------------------------


@dataclass(slots=True)
class _OutputFrame:
    """One open element of the serializing pass.

    A translated frame writes its translation where its first own text (or
    replaced inline element) stands; the whitespace that leads or trails each
    stretch of replaced content is copied, since the reader never counted it.
    """

    tag: str
    suppressed: bool
    translated_kind: int | None
    replacement: str = ""
    written: bool = False
    started: bool = False
    lead: str = ""
    trail: str = ""
    # Inline elements met inside so far, the element each stretch starts
    # with, and where in the captured output each stretch's piece goes.
    elements: int = 0
    stretch_starts: list[int] = field(default_factory=list)
    slots: list[int] = field(default_factory=list)
    capture_start: int = -1
    # The end tag the source wrote, when the start tag was copied as written.
    copied_start: bool = False
    # An html, head or body element the parser implied: no tag of its own.
    implied: bool = False
    # A replaced element numbered among the block's inline tags, as the
    # reader numbers them (inline, and inside nothing but such elements).
    countable: bool = False
    # A translated frame: the tags the source wrote for its inline tags, by
    # number (None where the parser implied one).
    source_tags: list[str | None] = field(default_factory=list)
    # A translated frame: the number of the code of an element it does not
    # translate, copied where it stands; the next stretch starts with it.
    kept_number: int | None = None
    kept_codes: set[int] = field(default_factory=set)
    # An element the block does not translate inside a replaced inline
    # element (an svg in a button): its source text, gathered as it is
    # read, goes out where the translation puts its code.
    whole: list[str] | None = None
    whole_owner: "_OutputFrame | None" = None
    whole_slot: int = -1


class StreamingHtmlSerializer:
    """The parser target of the second pass: writes the output as events arrive."""

    _destination: TextWriter
    _mappings: Iterator[Any]
    _cancellation: Any
    _target_locale: str | None
    _next_mapping: tuple[int, int, str, str | None, str | None, str | None] | None
    _ordinal: int
    _frames: list[_OutputFrame]
    _doctype_written: bool
    _encoding_declared: bool
    _declaration_pending: bool
    _held_whitespace: str
    _captured: list[str]
    _capturing: int
    image_targets: Callable[[int], list[str | None]] | None
    # The first failure of the output (a full disk, say): the parser goes on
    # with events after a target error, and what fails next must not hide it.
    write_error: OSError | None
    head_declares_encoding: bool
    raw_tags: RawTags | None
    # Whether the source's charset declarations are true of the output, and
    # whether one is added where it has none.
    keeps_declarations: bool
    adds_declaration: bool
    codec: str
    prologue: str
    # Whether the source text around the tags is copied as it stands (else
    # it is written from the parser's events), and the check of that copy.
    copies_source: bool
    _copy_check: CopyCheck
    # What the parser reads as text of the doctype's internal subset, left
    # out where the text is written from the events.
    residue: str
    # The exception being handled where the pass began, if any: another one
    # at the close is a failed parse on its way out.
    _ambient: BaseException | None

    def __init__(self, destination: TextWriter, mappings: Iterator[Any], *, cancellation: Any, target_locale: str | None) -> None:
        self.write_error = None
        self._ambient = sys.exception()
        self._destination = destination
        self._mappings = mappings
        self._cancellation = cancellation
        self._target_locale = target_locale
        self._next_mapping = self._read_mapping()
        self._ordinal = 0
        self._frames = []
        self._doctype_written = False
        self._encoding_declared = False
        self._declaration_pending = False
        self._held_whitespace = ""
        self._captured = []
        self._capturing = 0
        self.image_targets = None
        self.head_declares_encoding = False
        self.keeps_declarations = False
        self.adds_declaration = True
        self.codec = "utf-8"
        self.prologue = ""
        self.raw_tags = None
        self.copies_source = False
        self._copy_check = CopyCheck()
        self.residue = ""

    def start(self, tag: object, attributes: object) -> None:
        raise_if_cancelled(self._cancellation)
        self._ordinal += 1
        name = parser_text(tag).lower()
        raw = self.raw_tags
        taken = raw.take_start(name) if raw is not None and raw.active else None
        written = None if taken is None else taken[2]
        mapping = self._mapping_for(self._ordinal, name)
        parent = self._frames[-1] if self._frames else None
        # An inline element that holds a nested block is a unit (or a
        # transparent element) of its own and is copied, not replaced.
        holds_block = mapping is not None and (mapping[0] in BLOCK_KINDS or mapping[0] == KIND_TRANSPARENT)
        if parent is not None and (
            parent.suppressed
            or parent.translated_kind == KIND_BLOCK_TEXT
            or (parent.translated_kind == KIND_BLOCK_INLINE and is_inline_tag(name) and not holds_block)
        ):
            if not parent.suppressed:
                # The replaced inline element is content of the translation.
                self._begin_content(parent)
                parent.trail = ""
            if raw is not None:
                raw.ignored.clear()  # inside replaced content, as the reader reads it
            countable = is_inline_tag(name) and (not parent.suppressed or parent.countable)
            if countable:
                self._count_element(written)
            suppressed = _OutputFrame(tag=name, suppressed=True, translated_kind=None, countable=countable)
            # Written `<a name="x"/>`, the element ends at once, with no end tag.
            suppressed.copied_start = written is not None and written.endswith("/>")
            start_text = written if written is not None else _start_text(name, attributes)
            gathering = self._gathering()
            if gathering is not None:
                gathering.append(("" if taken is None or not self._copies_text() else taken[0]) + start_text)
            elif parent.suppressed and parent.countable and is_opaque_tag(name):
                self._gather_whole(suppressed, start_text)
            self._frames.append(suppressed)
            return
        if parent is not None and parent.translated_kind is not None:
            self._end_stretch(parent, final=False)
            if parent.translated_kind == KIND_BLOCK_INLINE and (is_opaque_tag(name) or (is_inline_tag(name) and holds_block)):
                # One code of the block's unit, copied here as it stands; it
                # writes nothing in the translation.
                if parent.kept_number is None:
                    parent.kept_number = parent.elements
                parent.kept_codes.add(len(parent.source_tags))
                self._count_element("")
        if raw is not None and raw.ignored:
            # End tags the parser ignored stay where the source wrote them
            # (in the copied source text, when that is copied).
            if not self.copies_source:
                self._write("".join(raw.ignored))
            raw.ignored.clear()
        if self._declaration_pending:
            # A head that opens with its own charset declaration keeps it as
            # the only one; otherwise the UTF-8 declaration goes first.
            self._settle_declaration(name == "meta" and declares_encoding(attributes))
        if taken is not None and _copies(parent):
            self._copy_gap(taken[0], taken[1])
        self._doctype_written = True
        # Where the source's tags are followed, an element without a tag of
        # its own was implied by the parser (a fragment has no html, head or
        # body): it is not written, as the source did not write it. Where
        # the source text is copied, that holds for every element.
        implied = (
            written is None
            and raw is not None
            and raw.active
            and (self.copies_source or name in IMPLIED_TAGS)
        )
        values: dict[str, str] = {}
        source_attributes: Any = attributes
        for key, value in source_attributes.items():
            values[parser_text(key)] = parser_text(value)
        as_read = dict(values)
        if name == "html" and self._target_locale:
            values["lang"] = self._target_locale
        if name == "meta" and not self.keeps_declarations:
            normalize_html_encoding(values)
        translated_kind: int | None = None
        replacement = ""
        if mapping is not None:
            kind, mapped_target, rendered, image_alts = mapping
        else:
            kind, mapped_target, rendered, image_alts = -1, None, None, None
        if mapped_target is not None:
            target = mapped_target
            if kind == KIND_META:
                values["content"] = target
            elif kind == KIND_IMAGE:
                values["alt"] = target
            elif kind in BLOCK_KINDS:
                translated_kind = kind
                replacement = rendered if rendered is not None else escape(target)
                if image_alts is not None:
                    replacement = self._fill_image_alts(replacement, image_alts)
        if name == "body" and not self._encoding_declared and not implied and self.adds_declaration:
            self._write('<head><meta charset="utf-8"></head>')
            self._encoding_declared = True
        # The tag as the source wrote it, with the values this export changes
        # (a translated alt or content, the page's language, a charset) put in.
        kept: str | None = None
        if written is not None and self.copies_source and values == as_read:
            kept = written
        elif written is not None and _same_attributes(written, as_read):
            changes = {key.lower(): value for key, value in values.items() if as_read.get(key) != value}
            kept = respelled(written, changes) if changes else written
        elif written is not None and name == "body" and values == as_read:
            # A body the parser implied early (text in the head) takes the
            # tag the source wrote for it, which the parser then ignored:
            # its class and id are the page's (a browser merges them in).
            kept = written
        copied = kept is not None
        if kept is not None:
            self._write(kept)
        elif not implied:
            self._write_start(name, values)
        frame = _OutputFrame(tag=name, suppressed=False, translated_kind=translated_kind, replacement=replacement)
        frame.copied_start = copied
        frame.implied = implied
        if translated_kind is not None:
            frame.capture_start = len(self._captured)
            self._capturing += 1
        if name == "head" and not self._encoding_declared:
            # A head with a declaration of its own, wherever it stands, keeps
            # it (made UTF-8) as the only one.
            self._declaration_pending = not self.head_declares_encoding and self.adds_declaration
            self._encoding_declared = True
        self._frames.append(frame)

    def end(self, tag: object) -> None:
        raise_if_cancelled(self._cancellation)
        name = parser_text(tag).lower()
        if not self._frames:
            raise RuntimeError(UNBALANCED)
        raw = self.raw_tags
        taken = raw.take_end(name) if raw is not None and raw.active else None
        written = None if taken is None else taken[2]
        self._settle_declaration(False)
        frame = self._frames.pop()
        if frame.tag != name:
            raise RuntimeError(UNBALANCED)
        if frame.suppressed:
            if frame.countable and not is_standalone_tag(name):
                self._note_source_tag("" if written is None and frame.copied_start else written)
            gathering = frame.whole if frame.whole is not None else self._gathering()
            if gathering is not None:
                gathering.append(self._gathered_end(name, frame, taken))
            if frame.whole is not None and frame.whole_owner is not None:
                frame.whole_owner.source_tags[frame.whole_slot] = "".join(frame.whole)
            return
        if self.copies_source and raw is not None and raw.active and _copies(frame):
            # An end the parser implied comes where the next tag stands: the
            # source text up to there is the element's.
            gap, gap_text = raw.take_gap() if taken is None else (taken[0], taken[1])
            self._copy_gap(gap, gap_text)
        elif self.copies_source and raw is not None and raw.active and taken is None:
            raw.take_gap()  # replaced by the translation
        if frame.translated_kind is not None:
            self._end_stretch(frame, final=True)
            self._place_pieces(frame)
        if written is not None:
            self._write(written)
        elif name not in VOID_TAGS and not frame.copied_start and not frame.implied:
            # A copied start tag whose source left the end tag out (the
            # parser implied it) stays without one, as the source is.
            self._write("</" + name + ">")

    def data(self, data: object) -> None:
        raise_if_cancelled(self._cancellation)
        text = parser_text(data)
        if not text:
            return
        if self._declaration_pending:
            if not text.strip(_WHITESPACE):
                if not self.copies_source:
                    self._held_whitespace += text
                return
            self._settle_declaration(False)
        frame = self._frames[-1] if self._frames else None
        if _copies(frame) and self.copies_source:
            self._copy_check.read(text)
            return
        if self.residue:
            # Text of the doctype's internal subset, which the parser takes
            # for text of the page: the doctype went out without it.
            text = self._past_residue(text)
            if not text:
                return
        if frame is None:
            self._write(escape_text(text))
        elif frame.suppressed:
            gathering = self._gathering()
            if gathering is not None and not self._copies_text():
                gathering.append(text if frame.tag in RAW_TEXT_TAGS else escape_text(text))
            return
        elif frame.translated_kind is not None:
            self._absorb_text(frame, text)
        elif frame.tag in RAW_TEXT_TAGS:
            self._write(text)
        else:
            self._write(escape_text(text))

    def comment(self, comment: object) -> None:
        raise_if_cancelled(self._cancellation)
        text = parser_text(comment)
        if not self._doctype_written:
            return  # in the prologue, written as the source wrote it
        frame = self._frames[-1] if self._frames else None
        if frame is not None and (frame.countable or (frame.translated_kind is not None and not frame.suppressed)):
            # A comment among a block's inline content is one of its inline
            # codes, and comes back where the translation puts that code.
            if not frame.suppressed:
                self._begin_content(frame)
                frame.trail = ""
            self._count_element("<!--" + text + "-->")
            return
        if self._drops_content() or self.copies_source:
            return  # where the source text is copied, the comment is in it
        if self.residue:
            return  # a declaration of the doctype's subset, read as a comment
        self._settle_declaration(False)
        text = text.replace("--", "- -")
        if text.endswith("-"):
            text += " "
        self._write("<!--" + text + "-->")

    def doctype(self, _name: object, _public_id: object, _system_id: object) -> None:
        # The doctype is written with the prologue, as the source wrote it.
        raise_if_cancelled(self._cancellation)

    def pi(self, target: object, data: object) -> None:
        raise_if_cancelled(self._cancellation)
        if not self._doctype_written or self._drops_content() or self.copies_source:
            return
        self._settle_declaration(False)
        target_text = parser_text(target).replace("?>", "? >")
        data_text = ("" if data is None else parser_text(data)).replace("?>", "? >")
        self._write("<?" + target_text + " " + data_text + "?>")

    def close(self) -> None:
        if sys.exception() is not self._ambient:
            # The parser closes its target on its way out of a parse that an
            # event ended (a cancellation, an interrupt, an exception a signal
            # handler raised): that exception goes on, and the output it
            # abandons needs no end.
            return
        if self._frames:
            raise RuntimeError(UNBALANCED)
        self._settle_declaration(False)
        raw = self.raw_tags
        if self.copies_source and raw is not None and raw.active:
            gap, gap_text = raw.rest()
            self._copy_gap(gap, gap_text)
            self._write(raw.dropped)

    @property
    def copy_agrees(self) -> bool:
        """Whether the source text copied is the text the parser read in the
        copied elements (see `varno.exporters.html.copy_check`)."""
        raw = self.raw_tags
        return raw is not None and raw.active and self._copy_check.agrees()

    def _copy_gap(self, gap: str, gap_text: str) -> None:
        """Write the source text before a tag as it stands."""
        if self.copies_source:
            self._write(gap)
            self._copy_check.copied(gap_text)

    def _past_residue(self, text: str) -> str:
        """`text` past what it holds of the doctype subset's text."""
        position = 0
        residue = self.residue
        while position < len(text) and residue:
            char = text[position]
            if char == residue[0]:
                residue = residue[1:]
            elif not char.isspace():
                residue = ""
                break
            position += 1
        self.residue = residue
        return text[position:]

    def _settle_declaration(self, declared_by_source: bool) -> None:
        if not self._declaration_pending:
            return
        self._declaration_pending = False
        if not declared_by_source:
            self._write('<meta charset="utf-8">')
        self._write(self._held_whitespace)
        self._held_whitespace = ""

    def verify_complete(self) -> None:
        if self._next_mapping is not None:
            raise RuntimeError(PASSES_DIFFER)

    def _drops_content(self) -> bool:
        frame = self._frames[-1] if self._frames else None
        return frame is not None and (frame.suppressed or frame.translated_kind is not None)

    def _mapping_for(self, ordinal: int, tag: str) -> tuple[int, str | None, str | None, str | None] | None:
        row = self._next_mapping
        if row is None or ordinal < row[0]:
            return None
        if row[0] < ordinal or row[2] != tag:
            raise RuntimeError(PASSES_DIFFER)
        self._next_mapping = self._read_mapping()
        return row[1], row[3], row[4], row[5]

    def _read_mapping(self) -> tuple[int, int, str, str | None, str | None, str | None] | None:
        row: Any = next(self._mappings, None)
        if row is None:
            return None
        ordinal, kind, tag, target, rendered, _is_markup, image_alts = row
        return (
            int(ordinal),
            int(kind),
            str(tag),
            optional_text(target),
            optional_text(rendered),
            optional_text(image_alts),
        )

    def _fill_image_alts(self, rendered: str, image_alts: str) -> str:
        """Put the images' own alt translations into a block's rendered translation.

        The block's images pair with its image codes by order; when the
        counts differ, every image keeps the alt text it was read with.
        """
        decoded: object = json.loads(image_alts)
        if not isinstance(decoded, list):
            raise _type_error("list", decoded)
        lookup = self.image_targets
        targets = lookup(self._ordinal) if lookup is not None else []
        for index, original in enumerate(decoded):
            if original is None:
                continue
            value = str(original)
            if len(targets) == len(decoded):
                translated = targets[index]
                if translated is not None:
                    value = translated
            rendered = rendered.replace(alt_mark(index), escape(value))
        return rendered

    def _absorb_text(self, frame: _OutputFrame, text: str) -> None:
        if not frame.started:
            rest = text.lstrip(_WHITESPACE)
            frame.lead += text[: len(text) - len(rest)]
            if not rest:
                return
            self._begin_content(frame)
            text = rest
        core = text.rstrip(_WHITESPACE)
        if core:
            frame.trail = text[len(core) :]
        else:
            frame.trail += text

    def _begin_content(self, frame: _OutputFrame) -> None:
        if frame.started:
            return
        self._write(escape_text(frame.lead))
        self._open_slot(frame)
        frame.written = True
        frame.started = True
        frame.lead = ""
        frame.trail = ""

    def _end_stretch(self, frame: _OutputFrame, *, final: bool) -> None:
        """Close a stretch of replaced content at a copied child or the end tag."""
        if frame.started:
            self._write(escape_text(frame.trail))
        else:
            self._write(escape_text(frame.lead))
            if final and not frame.written:
                self._open_slot(frame)
                frame.written = True
        frame.started = False
        frame.lead = ""
        frame.trail = ""

    def _count_element(self, written: str | None) -> None:
        """Count an inline element (or comment) for the translated frame it
        belongs to, with the tag the source wrote for it."""
        for frame in reversed(self._frames):
            if frame.translated_kind is not None and not frame.suppressed:
                frame.elements += 1
                frame.source_tags.append(written)
                return

    def _gathering(self) -> list[str] | None:
        """The source text being gathered for an element inside replaced
        content that is not translated, if the open element is in one."""
        for frame in reversed(self._frames):
            if frame.whole is not None:
                return frame.whole
            if not frame.suppressed:
                return None
        return None

    def _copies_text(self) -> bool:
        raw = self.raw_tags
        return self.copies_source and raw is not None and raw.active

    def _gather_whole(self, frame: _OutputFrame, start_text: str) -> None:
        """Start gathering an untranslated element inside replaced content:
        it is one code of the unit, written as the source has it."""
        for owner in reversed(self._frames):
            if owner.translated_kind is not None and not owner.suppressed:
                frame.whole = [start_text]
                frame.whole_owner = owner
                frame.whole_slot = len(owner.source_tags)
                owner.elements += 1
                owner.source_tags.append(None)
                return

    def _gathered_end(self, name: str, frame: _OutputFrame, taken: Taken | None) -> str:
        """The source text of an element's end inside gathered content."""
        if taken is not None:
            return (taken[0] if self._copies_text() else "") + taken[2]
        if self._copies_text() or frame.copied_start or name in VOID_TAGS:
            return ""  # the source wrote no end tag
        return "</" + name + ">"

    def _note_source_tag(self, written: str | None) -> None:
        """The end tag the source wrote for a replaced inline element."""
        for frame in reversed(self._frames):
            if frame.translated_kind is not None and not frame.suppressed:
                frame.source_tags.append(written)
                return


    def _open_slot(self, frame: _OutputFrame) -> None:
        """Mark where a stretch of the frame's translation goes."""
        frame.stretch_starts.append(frame.elements if frame.kept_number is None else frame.kept_number)
        frame.kept_number = None
        frame.slots.append(len(self._captured))
        self._captured.append("")

    def _place_pieces(self, frame: _OutputFrame) -> None:
        """Fill the frame's slots with the translation cut per stretch and
        hand the captured output on."""
        # The source's tags go in before the cut, so that a copied element's
        # code, which writes nothing, leaves no mark for the trimming there.
        rendered = with_source_tags(frame.replacement, frame.source_tags, frame.kept_codes)
        pieces = split_rendered(rendered, frame.stretch_starts)
        for slot, piece in zip(frame.slots, pieces):
            self._captured[slot] = piece
        captured = self._captured[frame.capture_start :]
        del self._captured[frame.capture_start :]
        self._capturing -= 1
        for text in captured:
            self._write(text)

    def _write_start(self, tag: str, attributes: dict[str, str]) -> None:
        pieces = ["<", tag]
        for name, value in attributes.items():
            pieces.append(" " + name + '="' + escape(value) + '"')
        pieces.append(">")
        self._write("".join(pieces))

    def _write(self, value: str) -> None:
        failed = self.write_error
        if failed is not None:
            raise failed
        if self.prologue:
            # What the source writes before its first node comes first.
            value = self.prologue + value
            self.prologue = ""
        if not value:
            return
        if self._capturing:
            self._captured.append(value)
            return
        try:
            self._destination.write(value)
        except OSError as error:
            self.write_error = error
            raise
_StreamingHtmlSerializer = StreamingHtmlSerializer


def _start_text(name: str, attributes: Any) -> str:
    """A start tag written from the parser's reading of it."""
    pieces = ["<", name]
    for key, value in attributes.items():
        pieces.append(" " + parser_text(key) + '="' + escape(parser_text(value)) + '"')
    pieces.append(">")
    return "".join(pieces)


def _copies(frame: _OutputFrame | None) -> bool:
    """Whether the content of an open element (None: outside every element)
    is copied from the source, not replaced by a translation."""
    return frame is None or (not frame.suppressed and frame.translated_kind is None)


def _same_attributes(written: str, values: dict[str, str]) -> bool:
    """Whether a written start tag spells exactly the attributes the parser read."""
    attributes = written_attributes(written)
    if attributes is None:
        return False
    lowered: dict[str, str] = {}
    for key, value in values.items():
        lowered[key.lower()] = value
    return same_attributes(attributes, lowered)


def optional_text(value: object) -> str | None:
    if value is None:
        return None
    if isinstance(value, str):
        return value
    raise _type_error("str or None", value)
