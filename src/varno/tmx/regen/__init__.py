"""TMX regeneration: the translations of a document written into the `seg`
elements of a copy of a TMX file.

The file is spliced: only the content of a replaced `seg` changes, and
every other character, in the file's own encoding, is copied as it stood.
A translation is written with its inline codes as `export.tmx` writes them
(`writer.segments`), a code whose partner the translation left out as an
isolated `it`; a translation without codes as plain text. A translation
equal to the segment's text, and with the segment's codes, leaves the
segment untouched.
Each `tu` is held whole and looked up under the id the TMX reader gives it.
Its variants in the source language are never written. The source language
is the document's, else the header's `srclang`, else the language of the
file's first variant, as the reader takes it. A variant receives the
unit's target for its own language; the unit's single-target text goes
only to the language it belongs to, never to every variant. Of several
variants of one language (alternative translations) only the first, the one
the reader read, receives it; the later ones stay as written. No `tuv` is
added: a translation that no variant of the `tu` can take (none of its
language, or none with a `seg`) is left out, and the units so left are
named, with the file, in a warning (`unplaced`). Errors propagate and
leave the output uncommitted.

A file in UTF-8 is spliced natively (`native_splice`), which hands over
each `tu`'s id and the language and text of its variants (a segment the
file already holds as the unit would write it is found so natively and
left, without preparing the unit here: `unchanged_codes`); other files take
the Python splicer (`xml_splice`). Both make the same decisions and write
the same bytes.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

from collections.abc import Mapping, Sequence

from varno.core.collection import collection_paused
from varno.data.structure import (
    BaseStructure,
    CodePart,
    Data,
    SegmentPart,
    StreamingStructure,
    TargetData,
    held_targets,
)
from varno.data.tag_types import TieData
from varno.data.targets import get_target
from varno.exporters.regen.lookup import UnitProvider, UnitProvider as _UnitProvider
from varno.exporters.regen.native_splice import CONTENT, splice_natively
from varno.exporters.regen.read_selection import ReadSelection
from varno.tmx.regen.unplaced import UnplacedTranslations
from varno.exporters.regen.unchanged_codes import UnchangedCodes
from varno.exporters.regen.unit_ids import UnitIds
from varno.exporters.regen.xml_record import (
    RecordEdits,
    RecordElement,
    element_text,
    escape_text,
    inner_markup,
    parsed_element,
    parsed_record,
    record_tree,
    spliced_record,
)
from varno.exporters.regen.xml_splice import SplicedRecord, StartTag, splice_xml_file
from varno.exporters.code_markup import CodeContentError
from varno.tmx.writer.segments import NestingError, build_seg, nesting_refusal
from varno.exporters.xml_stream import check_own_target_placed, interchange_resolves, own_target_locale
from varno.io.atomic import raise_if_cancelled
from varno.io.input_files import input_held, input_path
from varno.io.text_faults import raise_unit_text_fault
from varno.tmx.tags import TmxTagParser
from varno.tabular import normalize_language_header

_ALL_LANGUAGES = "*all*"
# States of a segment on the native road: none, plain text, markup, codes
# with the text read around them.
_ABSENT = 0
_TEXT = 1
_MARKUP = 3
_CODED = 4
# Canonical forms remembered per run; a file names few languages, and past
# this many the rest are computed each time.
_MAX_CACHED_LANGUAGES = 1024


def regenerate_tmx(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: Any,
) -> None:
    # The file's looks before the splice (the path check, the version) and
    # the splice itself read a small file once.
    with input_held(original_filepath):
        _regen_tmx_held(
            document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            resolve_placeholders=resolve_placeholders,
            cancellation=cancellation,
        )
_regen_tmx = regenerate_tmx


def _regen_tmx_held(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: Any,
) -> None:
    source = input_path(original_filepath)
    output = Path(output_path)
    with UnitIds() as ids:
        # The copy makes no lasting objects: the collector would only walk the document.
        resolves = interchange_resolves(resolve_placeholders)
        provider = UnitProvider(document, resolve_placeholders=resolves, texts_only=True)
        with provider, collection_paused():
            unchanged = UnchangedCodes(document, provider, resolve=resolves, tmx=True)
            rewrite = _TmxRewrite(document, target_locale, provider, ids, unchanged)
            selection = ReadSelection(document, "tmx", target_locale)
            rewrite.selection = selection
            spliced = splice_natively(
                source,
                output,
                format_name="tmx",
                handler=_NativeTmxStep(rewrite, cancellation),
                cancellation=cancellation,
                select=selection.select,
            )
            if not spliced:
                selection.dropped()
                splice_xml_file(
                    source,
                    output,
                    record_names=frozenset({"tu"}),
                    rewrite_record=rewrite.rewrite_unit,
                    on_start=rewrite.start_element,
                    cancellation=cancellation,
                )
            if not rewrite.unplaced.warn(original_filepath) and not selection.copied_translations():
                provider.warn_if_unmatched(original_filepath)


def _xml_lang(attributes: dict[str, str]) -> str:
    """The variant's language: `xml:lang`, else `lang`, else ""."""
    value = attributes.get("xml:lang")
    if value:
        return value
    return attributes.get("lang", "")


class _Translation:
    """What a target variant of a unit receives: the unit, its text, and the
    parts and codes of that text (none for a text without codes)."""

    unit_id: str
    unit: Data
    text: str
    parts: Sequence[SegmentPart]
    tag_map: Mapping[str, TieData]
    # The targets entry the text is of (None: the unit's own target), and
    # the native check that rebuilds coded content without lxml.
    entry: TargetData | None
    native: UnchangedCodes | None

    def __init__(
        self,
        unit_id: str,
        unit: Data,
        text: str,
        parts: Sequence[SegmentPart],
        tag_map: Mapping[str, TieData],
        entry: TargetData | None = None,
        native: UnchangedCodes | None = None,
    ) -> None:
        self.unit_id = unit_id
        self.unit = unit
        self.text = text
        self.parts = parts
        self.tag_map = tag_map
        self.entry = entry
        self.native = native

    @property
    def coded(self) -> bool:
        for part in self.parts:
            if isinstance(part, CodePart):
                return True
        return False

    def content(self, language: str) -> str:
        """The segment's new content; a character XML cannot hold, or a
        highlight TMX cannot hold, is refused naming the unit."""
        try:
            if not self.coded:
                return escape_text(self.text)
            native = self.native
            rebuilt = native.rebuilt(self.unit, self.entry) if native is not None else None
            if rebuilt is not None:
                return rebuilt
            return inner_markup(build_seg(self.text, list(self.parts), self.tag_map, True))
        except (NestingError, CodeContentError) as crossed:
            raise nesting_refusal("TMX text", self.unit_id, language, crossed) from None
        except ValueError as error:
            raise_unit_text_fault("TMX text", self.unit_id, self.unit, error, True)


def _unchanged_codes(record: SplicedRecord, segment: RecordElement, content: str) -> bool:
    """Whether the segment already holds `content`: as written, as lxml
    writes it, or as its codes are written back once read."""
    if record.text[segment.open_end : segment.close_start] == content:
        return True
    parsed = parsed_element(parsed_record(record), segment)
    if inner_markup(parsed) == content:
        return True
    text, tag_map, parts = TmxTagParser().parse(parsed)
    return inner_markup(build_seg(text, parts, tag_map, True)) == content


def _canonical(value: str) -> str:
    canonical = normalize_language_header(value)
    return canonical if canonical else value


def _same_locale(left: str | None, right: str | None) -> bool:
    if left is None or right is None:
        return False
    return _canonical(left) == _canonical(right)


class _TmxRewrite:
    """The state of one TMX regeneration, with the rewriter's callbacks."""

    _document: BaseStructure | StreamingStructure
    _target_locale: str | None
    _provider: UnitProvider
    _ids: UnitIds
    _source_locale: str | None
    _legacy_locale: str | None
    _several_locales: bool
    _canonical_forms: dict[str, str]
    _unchanged: UnchangedCodes | None
    selection: ReadSelection | None
    # The units whose translation no variant of their `tu` takes.
    unplaced: UnplacedTranslations

    def __init__(
        self,
        document: BaseStructure | StreamingStructure,
        target_locale: str | None,
        provider: UnitProvider,
        ids: UnitIds,
        unchanged: UnchangedCodes | None = None,
    ) -> None:
        self._document = document
        self._target_locale = target_locale
        self._provider = provider
        self._ids = ids
        declared = document.source_locale
        self._source_locale = declared if declared else None
        self._legacy_locale = own_target_locale(document, target_locale)
        self._several_locales = len(set(document.target_locales)) > 1
        self._canonical_forms = {}
        self._unchanged = unchanged
        # Set once the splicer hands over only the units touched since the read.
        self.selection: ReadSelection | None = None
        self.unplaced = UnplacedTranslations()

    def start_element(self, tag: StartTag) -> bool:
        if self._source_locale is None and tag.local == "header":
            srclang = tag.attributes.get("srclang")
            if srclang and srclang.lower() != _ALL_LANGUAGES:
                self._source_locale = srclang
        return False

    def rewrite_unit(self, record: SplicedRecord) -> str | None:
        tu = record_tree(record)
        unit_id = self._ids.tmx_id(tu.attributes(record.text).get("tuid", ""))
        variants = [(child, _xml_lang(child.attributes(record.text))) for child in tu.children if child.local == "tuv"]
        self._note_source([language for _variant, language in variants])
        chosen = self._received([(language, variant.child("seg") is not None) for variant, language in variants])
        targets = [variants[position] for position in chosen]
        self._note_unplaced(unit_id, [language for _variant, language in targets])
        edits = RecordEdits(record.text)
        for variant, language in targets:
            found = self._variant_replacement(unit_id, language, len(targets))
            if found is None:
                continue
            segment = variant.child("seg")
            if segment is None:
                continue
            if found.coded:
                content = found.content(language)
                if not segment.has_markup or not _unchanged_codes(record, segment, content):
                    edits.replace_content(segment, content)
            elif _segment_text(record, segment) != found.text:
                # A translation without codes is plain text: inline markup in the segment goes.
                edits.replace_content(segment, found.content(language))
        return edits.result() if edits.changed else None

    def _touched_only(self) -> bool:
        """Whether only units touched since the read are handed over: the
        native look for a target written as the file holds it then finds
        next to none, and is left out (the step itself finds those)."""
        selection = self.selection
        return selection is not None and selection.taken

    def native_unit(self, index: int, item: tuple[Any, ...], splicer: Any) -> list[tuple[int, str]]:
        """The segments of one record of the native road to write: (variant, content)."""
        unit_id: str = item[1]
        variants: tuple[tuple[str, int, str | None, str | None], ...] = item[2]
        self._note_source([variant[0] for variant in variants])
        targets = self._received([(variant[0], variant[1] != _ABSENT) for variant in variants])
        self._note_unplaced(unit_id, [variants[position][0] for position in targets])
        written: list[tuple[int, str]] = []
        record: SplicedRecord | None = None
        for position in targets:
            language, state, text, markup = variants[position]
            held = markup if markup is not None else text if state == _TEXT else None
            if (
                held is not None and not self._touched_only()
                and self._segment_unchanged(unit_id, language, len(targets), held, markup is not None)
            ):
                continue
            found = self._variant_replacement(unit_id, language, len(targets))
            if found is None or state == _ABSENT:
                continue
            if found.coded:
                content = found.content(language)
                if markup == content:
                    continue
                if state != _TEXT and (state != _CODED or text == found.text):
                    # Same text, codes written otherwise: they tell whether anything changed.
                    if record is None:
                        record = spliced_record(splicer, index)
                    if _unchanged_codes(record, _nth_segment(record, position), content):
                        continue
                written.append((position, content))
                continue
            if state == _MARKUP:
                if record is None:
                    record = spliced_record(splicer, index)
                text = _segment_text(record, _nth_segment(record, position))
            if text != found.text:
                written.append((position, found.content(language)))
        return written

    def _segment_unchanged(self, unit_id: str, language: str, target_count: int, held: str, coded: bool) -> bool:
        """Whether the variant's segment would be written as the file holds it
        (the markup or the text `held`), told natively; False leaves it to the
        Python step."""
        unchanged = self._unchanged
        unit = unchanged.unit(unit_id) if unchanged is not None else None
        chosen = self._chosen_target(unit_id, unit, language, target_count) if unit is not None else None
        if unchanged is None or unit is None or chosen is None:
            return False
        return unchanged.same(unit, None if chosen is _LEGACY else chosen, held, coded)

    def _note_source(self, languages: list[str]) -> None:
        if self._source_locale is not None:
            return
        for language in languages:
            if language:
                # As the reader does: with no declared source, the first
                # language of the file is the source.
                self._source_locale = language
                return

    def _same(self, left: str | None, right: str | None) -> bool:
        if left is None or right is None:
            return False
        return left == right or self._canonical(left) == self._canonical(right)

    def _canonical(self, value: str) -> str:
        forms = self._canonical_forms
        known = forms.get(value)
        if known is not None:
            return known
        canonical = _canonical(value)
        if len(forms) < _MAX_CACHED_LANGUAGES:
            forms[value] = canonical
        return canonical

    def _received(self, variants: Sequence[tuple[str, bool]]) -> list[int]:
        """The positions of the variants (language, has a segment) that
        receive a translation: of each target language the first with a
        segment, as the reader read it; a later one of that language (an
        alternative translation) stays as written."""
        seen: set[str] = set()
        chosen: list[int] = []
        for position, (language, segmented) in enumerate(variants):
            if not segmented or not self._is_target(language):
                continue
            key = self._canonical(language) if language else language
            if key not in seen:
                seen.add(key)
                chosen.append(position)
        return chosen

    def _is_target(self, language: str) -> bool:
        source = self._source_locale
        if source is not None and self._same(language, source):
            return False
        explicit = self._target_locale
        return explicit is None or self._same(language, explicit)

    def _variant_locale(self, language: str) -> str | None:
        explicit = self._target_locale
        if explicit:
            return explicit
        if language:
            return language
        return self._document.target_locale

    def _chosen_target(self, unit_id: str, unit: Data, language: str, target_count: int) -> TargetData | None:
        """The unit's target a variant receives: an entry of its targets,
        `_LEGACY` for its single target, or None; an own target that no
        variant can take without losing an edit is refused naming the unit."""
        several = target_count > 1 or self._several_locales
        check_own_target_placed("TMX", unit_id, unit, self._legacy_locale, several)
        explicit = self._target_locale
        if explicit:
            entry = get_target(unit, explicit)
            return entry if entry is not None else _LEGACY
        return self._variant_target(unit, language, self._variant_locale(language), target_count)

    def _variant_replacement(self, unit_id: str, language: str, target_count: int) -> _Translation | None:
        """What a target variant of the unit receives, or None."""
        unit = self._provider.get(unit_id, self._variant_locale(language))
        if unit is None:
            return None
        chosen = self._chosen_target(unit_id, unit, language, target_count)
        if chosen is None:
            return None
        if chosen is _LEGACY:
            text = unit.target
            tags = unit.tags
            parts: Sequence[SegmentPart] = tags.target_parts if tags is not None else ()
            tag_map: Mapping[str, TieData] = tags.target_tag_map if tags is not None else {}
        else:
            text = chosen.text
            entry_tags = chosen.tags
            parts = entry_tags.parts if entry_tags is not None else ()
            tag_map = entry_tags.tag_map if entry_tags is not None else {}
        noted = self._provider.noted(text)
        if noted is None:
            return None
        entry = None if chosen is _LEGACY else chosen
        return _Translation(unit_id, unit, noted, parts, tag_map, entry, self._unchanged)

    def _variant_target(
        self, unit: Data, language: str, locale: str | None, target_count: int
    ) -> TargetData | None:
        """The unit's target for a variant when no target locale was asked
        for: an entry of its targets, `_LEGACY` for its single target, or None."""
        for key, target in held_targets(unit).items():
            if key == locale or self._same(key, language):
                return target
        if unit.target is None:
            return None
        legacy = self._legacy_locale
        if legacy is not None:
            return _LEGACY if self._same(legacy, language) else None
        # A single-target text of unknown language fits a unit with one
        # target variant only.
        return _LEGACY if target_count == 1 and not held_targets(unit) else None

    def _note_unplaced(self, unit_id: str, languages: list[str]) -> None:
        """Note the unit's translations that none of the variants receiving
        one (of the languages `languages`) takes. A translation into the
        source language is not one: the variants of that language are the
        source, never written (a reader reads a second one as a target)."""
        explicit = self._target_locale
        if explicit and (languages or self._same(explicit, self._source_locale)):
            return
        unit = self._held_unit(unit_id)
        if unit is None or (unit.target is None and not held_targets(unit)):
            return
        if explicit:
            entry = get_target(unit, explicit)
            if entry.text if entry is not None else unit.target:
                self.unplaced.add(unit_id, explicit)
            return
        self._note_untaken(unit_id, unit, languages)

    def _note_untaken(self, unit_id: str, unit: Data, languages: list[str]) -> None:
        """With no target locale asked for: note each of the unit's
        translations that none of the variants of `languages` takes."""
        count = len(languages)
        taken = [self._variant_target(unit, language, self._variant_locale(language), count) for language in languages]
        source = self._source_locale
        for key, target in held_targets(unit).items():
            if target.text and not self._same(key, source) and not any(chosen is target for chosen in taken):
                self.unplaced.add(unit_id, key)
        if not unit.target or any(chosen is _LEGACY for chosen in taken):
            return
        legacy = self._legacy_locale
        # A variant of its language took the unit's translation under that
        # language, the later edit, in its place.
        if legacy is None or not any(self._same(legacy, language) for language in languages):
            if not self._same(legacy, source):
                self.unplaced.add(unit_id, legacy or "its own target")

    def _held_unit(self, unit_id: str) -> Data | None:
        """The unit `unit_id` as far as its translations go: as the document
        holds it when in memory (nothing prepared), else from the stream."""
        document = self._document
        if isinstance(document, BaseStructure):
            found: object = document.data.get(unit_id)
            return found if type(found) is Data else None
        return self._provider.get(unit_id, None)


# Stands for a unit's single target (its `target` and its tags' target side).
_LEGACY = TargetData()


class _NativeTmxStep:
    """The records of one native step, answered by the rewrite."""

    _rewrite: _TmxRewrite
    _cancellation: Any

    def __init__(self, rewrite: _TmxRewrite, cancellation: Any) -> None:
        self._rewrite = rewrite
        self._cancellation = cancellation

    def step(self, items: list[Any], splicer: Any) -> tuple[list[tuple[int, int, int, str]], bool]:
        rewrite = self._rewrite
        cancellation = self._cancellation
        edits: list[tuple[int, int, int, str]] = []
        for index, item in enumerate(items):
            if item[0] == 1:
                rewrite.start_element(StartTag(item[1], item[2], item[3]))
                continue
            if cancellation is not None:
                raise_if_cancelled(cancellation)
            for position, content in rewrite.native_unit(index, item, splicer):
                edits.append((index, CONTENT, position, content))
        return edits, False


def _nth_segment(record: SplicedRecord, position: int) -> RecordElement:
    """The segment of the record's variant `position`."""
    variants = [child for child in record_tree(record).children if child.local == "tuv"]
    segment = variants[position].child("seg")
    if segment is None:
        raise ValueError("XML record changed while it was parsed")
    return segment


def _segment_text(record: SplicedRecord, segment: RecordElement) -> str | None:
    """The segment's text as the TMX reader reads it."""
    plain = element_text(record, segment)
    if plain is not None or not segment.has_markup:
        return plain
    parsed = parsed_element(parsed_record(record), segment)
    text: str = TmxTagParser().parse_fast(parsed)[0]
    return text
