"""TMX regeneration: the translations of a document written into the `seg`
elements of a copy of a TMX file.

The file is spliced: only the content of a replaced `seg` changes, and
every other character, in the file's own encoding, is copied as it stood.
A translation equal to the segment's text leaves the segment untouched.
Each `tu` is held whole and looked up under the id the TMX reader gives it.
Its variants in the source language are never written. The source language
is the document's, else the header's `srclang`, else the language of the
file's first variant, as the reader takes it. A variant receives the
unit's target for its own language; the unit's single-target text goes
only to the language it belongs to, never to every variant. No `tuv` is
added. Errors propagate and leave the output uncommitted.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.exporters.regen.lookup import _replacement_for_unit, _UnitProvider
from varno.exporters.regen.unit_ids import _UnitIds
from varno.exporters.regen.xml_record import (
    RecordEdits,
    RecordElement,
    element_text,
    escape_text,
    parsed_element,
    parsed_record,
    record_tree,
)
from varno.exporters.regen.xml_splice import SplicedRecord, StartTag, splice_xml_file
from varno.exporters.xml_stream import interchange_resolves
from varno.io.input_files import input_path
from varno.io.text_faults import raise_unit_text_fault
from varno.parsers.tmx.tags import TmxTagParser
from varno.tabular import normalize_language_header

_ALL_LANGUAGES = "*all*"
# Canonical forms remembered per run; a file names few languages, and past
# this many the rest are computed each time.
_MAX_CACHED_LANGUAGES = 1024


def _regen_tmx(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: Any,
) -> None:
    source = input_path(original_filepath)
    with _UnitIds() as ids:
        with _UnitProvider(document, resolve_placeholders=interchange_resolves(resolve_placeholders)) as provider:
            rewrite = _TmxRewrite(document, target_locale, provider, ids)
            splice_xml_file(
                source,
                Path(output_path),
                record_names=frozenset({"tu"}),
                rewrite_record=rewrite.rewrite_unit,
                on_start=rewrite.start_element,
                cancellation=cancellation,
            )
            provider.warn_if_unmatched(original_filepath)


def _xml_lang(attributes: dict[str, str]) -> str:
    """The variant's language: `xml:lang`, else `lang`, else ""."""
    value = attributes.get("xml:lang")
    if value:
        return value
    return attributes.get("lang", "")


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
    _provider: _UnitProvider
    _ids: _UnitIds
    _source_locale: str | None
    _legacy_locale: str | None
    _canonical_forms: dict[str, str]

    def __init__(
        self,
        document: BaseStructure | StreamingStructure,
        target_locale: str | None,
        provider: _UnitProvider,
        ids: _UnitIds,
    ) -> None:
        self._document = document
        self._target_locale = target_locale
        self._provider = provider
        self._ids = ids
        declared = document.source_locale
        self._source_locale = declared if declared else None
        self._legacy_locale = _legacy_locale(document, target_locale)
        self._canonical_forms = {}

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
        if self._source_locale is None:
            for _variant, language in variants:
                if language:
                    # As the reader does: with no declared source, the first
                    # language of the file is the source.
                    self._source_locale = language
                    break
        targets = [(variant, language) for variant, language in variants if self._is_target(language)]
        edits = RecordEdits(record.text)
        for variant, language in targets:
            self._write_variant(record, edits, unit_id, variant, language, len(targets))
        return edits.result() if edits.changed else None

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

    def _is_target(self, language: str) -> bool:
        source = self._source_locale
        if source is not None and self._same(language, source):
            return False
        explicit = self._target_locale
        return explicit is None or self._same(language, explicit)

    def _write_variant(
        self,
        record: SplicedRecord,
        edits: RecordEdits,
        unit_id: str,
        variant: RecordElement,
        language: str,
        target_count: int,
    ) -> None:
        explicit = self._target_locale
        if explicit:
            locale: str | None = explicit
        elif language:
            locale = language
        else:
            locale = self._document.target_locale
        unit = self._provider.get(unit_id, locale)
        if unit is None:
            return
        replacement = self._provider.noted(
            _replacement_for_unit(unit, locale) if explicit else self._variant_text(unit, language, locale, target_count)
        )
        if replacement is None:
            return
        segment = variant.child("seg")
        if segment is not None and _segment_text(record, segment) != replacement:
            # The written segment is plain text: inline markup in it goes.
            try:
                escaped = escape_text(replacement)
            except ValueError as error:
                raise_unit_text_fault("TMX text", unit_id, unit, error, True)
            edits.replace_content(segment, escaped)

    def _variant_text(self, unit: Data, language: str, locale: str | None, target_count: int) -> str | None:
        """The unit's text for a variant when no target locale was asked for."""
        for key, target in unit.targets.items():
            if key == locale or self._same(key, language):
                return target.text
        if unit.target is None:
            return None
        legacy = self._legacy_locale
        if legacy is not None:
            return unit.target if self._same(legacy, language) else None
        # A single-target text of unknown language fits a unit with one
        # target variant only.
        return unit.target if target_count == 1 and not unit.targets else None


def _legacy_locale(document: BaseStructure | StreamingStructure, target_locale: str | None) -> str | None:
    """The language that units' single-target texts belong to, when known."""
    if target_locale:
        return target_locale
    if document.target_locale:
        return document.target_locale
    distinct: list[str] = []
    for locale in document.target_locales:
        if locale and locale not in distinct:
            distinct.append(locale)
    return distinct[0] if len(distinct) == 1 else None


def _segment_text(record: SplicedRecord, segment: RecordElement) -> str | None:
    """The segment's text as the TMX reader reads it."""
    plain = element_text(record, segment)
    if plain is not None or not segment.has_markup:
        return plain
    parsed = parsed_element(parsed_record(record), segment)
    text: str = TmxTagParser().parse_fast(parsed)[0]
    return text
