"""Reader of TMX 1.4 files.

The native streaming reader parses the file and hands over one record per
translation unit. Plain records become units directly from their fields; a
record the reader marks as complex carries the unit's XML, which is parsed
here so that properties, notes, inline tags and the gettext data of
PO-made files are kept. Every unit then passes through the tag and
placeholder projection.
"""

from __future__ import annotations

from collections.abc import Generator, Iterator
from typing import Any, Final, TypeAlias

from varno.io.decode_faults import items_naming
from varno.type_checks import (
    checked_bool as _bool,
    checked_optional_str as _optional_str,
    checked_str as _str,
    expected_type_error as _type_error,
)
from varno.data.structure import (
    OMITTED_DICT,
    OMITTED_LIST,
    OMITTED_META,
    Comment,
    Data,
    Plural,
    SegmentPart,
    Tags,
    TargetData,
    TargetTags,
    TranslationStatus,
    keep_compact_tags,
)
from varno.data.tag_types import TieData
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.native_bridge.read.records import (
    MarkedItem,
    NativeReader,
    close_native_reader,
    open_native_reader,
    read_projected_batch,
    record_codes,
    unmarked_items,
)
from varno.parsers.projection import (
    bridge_extract,
    check_extract_options,
    project_grouped_marked_items,
    syntax_names,
)
from varno.tmx.reader._elements import attribute_text, element_text
from varno.tmx.reader.base import TmxParser
from varno.tmx.reader.gettext_props import (
    PluralRoot,
    gettext_fields,
    has_fuzzy_flag,
    merge_po_comments,
    normalize_po_header_extensions as normalize_po_header_extensions,
)
from varno.tmx.reader.languages import warn_header_mismatch
from varno.tmx.tu_attributes import CARRIED_TU_ATTRIBUTES
from varno.tmx.reader.models import TmxParseMode
from varno.tmx.reader.native_units import native_attributes, native_entries, record_targets
from varno.tmx.reader.props import ParsedTmxProps, TmxProps
from varno.tmx.tags import TmxTagParser
from varno.io.xml_reading import local_name, parse_unit_fragment
from varno.types.content import TagSyntax, UnsupportedTagPolicy


ExtractItem: TypeAlias = tuple[str, Data]
# A unit with whether the reader already projected its placeholders.

_ASYNC_BATCH_SIZE = 512
# Units the native reader reads at a time on the serial road.
_BATCH_UNITS = 256
_NATIVE_STATUSES: Final[dict[str, TranslationStatus]] = {str(status.value): status for status in TranslationStatus}

_XML_NAMESPACE = "{http://www.w3.org/XML/1998/namespace}"
_NO_XML_MESSAGE = "Native TMX parser returned a complex unit without XML"
_BAD_FRAGMENT_MESSAGE = "Native TMX parser returned an invalid unit fragment"

_MODE_TYPE = "varno.parsers.tmx.models.TmxParseMode"
# The TMX marker for "any language may be the source".
_ANY_SOURCE = "*all*"

# `tu` attributes that carry usage or change metadata.
_METADATA_ATTRIBUTES: tuple[str, ...] = (
    "changedate",
    "creationid",
    "creationdate",
    "lastusagedate",
    "changeid",
    "usagecount",
    *CARRIED_TU_ATTRIBUTES,
)

def _text_tuple(value: object) -> tuple[str, ...]:
    if not isinstance(value, list):
        raise _type_error("list", value)
    for item in value:
        _str(item)
    return tuple(value)


def _dict(value: object) -> dict[Any, Any]:
    if not isinstance(value, dict):
        raise _type_error("dict", value)
    return value



class TmxExtractor(TmxParser):
    """Units of one TMX file, in file order, with the document facts as fields."""

    tag_parser: TmxTagParser
    prop_parser: TmxProps
    namespace: str
    mode: TmxParseMode
    _generated_id: int
    _native_reader: NativeReader | None
    _gettext_plural_roots: dict[str, PluralRoot]
    # Whether the caller's languages were checked against the header's.
    _header_languages_checked: bool
    # Whether the header names another source language than the caller's,
    # so that units may take their source in the header's language.
    header_source_disagrees: bool
    # The header's source locale, lower-cased, when the document's source
    # locale is another: the source of a unit without a variant in the
    # document's. Empty otherwise.
    _fallback_source_locale: str

    def __init__(
        self,
        filepath: str,
        source_language: str | None = None,
        target_language: str | None = None,
        domain: str | None = None,
        parse_header: bool = True,
        mode: object = TmxParseMode.FULL,
    ) -> None:
        # Checked here, not at the parameter: the refusal names the mode's
        # documented module, which is not the one its class is compiled in.
        checked_mode = mode
        if not isinstance(checked_mode, TmxParseMode):
            raise _type_error(_MODE_TYPE, checked_mode)
        super().__init__(filepath, source_language, target_language, domain, parse_header)
        self.tag_parser = TmxTagParser()
        self.prop_parser = TmxProps()
        self.namespace = _XML_NAMESPACE
        self.mode = checked_mode
        self._generated_id = 0
        self._native_reader = None
        self._gettext_plural_roots = {}
        self._header_languages_checked = False
        self.header_source_disagrees = False
        self._fallback_source_locale = ""

    # --- passes ---------------------------------------------------------------

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
        workers: int = 1,
        batch_units: int = _BATCH_UNITS,
    ) -> Iterator[ExtractItem]:
        """The projected units; nothing is opened before the first is taken.
        The reader reads `batch_units` units at a time and projects each
        batch on `workers` native threads: one pass over the file whatever
        the door, serial or parallel."""
        check_extract_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
        # The reader projects the placeholders of the plain units as it
        # reads them; the others are projected here. The first form of a
        # plural group is completed by the later ones.
        projected: Iterator[ExtractItem] = project_grouped_marked_items(
            self._extract_marked(
                runtime_placeholders, inline_placeholders, placeholder_syntaxes, workers=workers,
                batch_units=batch_units,
            ),
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            native_syntax=TagSyntax.TMX_14,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
        # A refusal met while reading (a unit past the placeholder limit,
        # say) names the file.
        return items_naming(self.filepath, projected)

    def _extract(self) -> Generator[ExtractItem, None, None]:
        """One pass over the file's units, before projection."""
        return unmarked_items(self._extract_marked(False, False, None))

    def _extract_marked(
        self,
        runtime_placeholders: bool,
        inline_placeholders: bool,
        placeholder_syntaxes: Any,
        workers: int = 1,
        batch_units: int = _BATCH_UNITS,
    ) -> Generator[MarkedItem, None, None]:
        """One pass over the file's units, the ones the reader read itself
        with their placeholders projected by it, a batch of `batch_units`
        at a time on `workers` threads."""
        reader = self._ensure_native_reader()
        try:
            self._sync_native_metadata(reader)
            reader.project_placeholders(
                runtime_placeholders, inline_placeholders, syntax_names(placeholder_syntaxes), workers=workers
            )
        except BaseException:
            reader.close()
            raise
        try:
            while batch := read_projected_batch(reader, batch_units):
                for record in batch:
                    yield self._marked_record(record)
        finally:
            try:
                # Releases the file when the consumer stops early.
                close_native_reader(reader)
            finally:
                # The reader's metadata is final only once its records ran out.
                self._sync_native_metadata(reader)

    def _initialize_from_file(self) -> None:
        self._sync_native_metadata(self._ensure_native_reader())

    def _ensure_native_reader(self) -> NativeReader:
        reader = self._native_reader
        if reader is not None and not _bool(reader.closed):
            return reader
        source = self.native_source
        target = self.native_target
        opened = open_native_reader(
            self.filepath,
            "tmx",
            source if source else None,
            target if target else None,
            _str(self.mode.value),
        )
        self._native_reader = opened
        return opened

    def close(self) -> None:
        reader = self._native_reader
        if reader is not None and not _bool(reader.closed):
            reader.close()

    def _sync_native_metadata(self, reader: NativeReader) -> None:
        srclang = _optional_str(reader.header_srclang)
        if not self._header_languages_checked:
            # Once per file, with the caller's languages as given.
            self._header_languages_checked = True
            self.header_source_disagrees = warn_header_mismatch(
                self.native_source, self.native_target, srclang, _optional_str(reader.header_tgtlang)
            )
        source_locale = _optional_str(reader.source_locale)
        if source_locale is not None:
            self.source_locale = source_locale
            self.native_source = source_locale
        source_language = _optional_str(reader.source_language)
        if source_language is not None:
            self.source_language = source_language
        self._fallback_source_locale = self._header_fallback_locale(srclang)
        target_locale = _optional_str(reader.target_locale)
        if target_locale is not None:
            self.target_locale = target_locale
            self.native_target = target_locale
        target_language = _optional_str(reader.target_language)
        if target_language is not None:
            self.target_language = target_language
        self.target_locales = _text_tuple(reader.target_locales)
        self.target_languages = _text_tuple(reader.target_languages)
        if target_locale is None and len(self.target_locales) > 1:
            # A single target registered from the first complex units does
            # not name the document's target once the reader found several.
            self.target_locale = None
            self.target_language = None
        if self._parse_header:
            self.export_origin = _str(reader.export_origin)
            self.export_timestamp = _str(reader.export_timestamp)
            self.extensions.update(_dict(reader.extensions))
            self._normalize_po_header_extensions()
        self.native_source_base = self._base_lang(self.native_source)
        self.native_target_base = self._base_lang(self.native_target)
        self._header_initialized = True

    def _header_fallback_locale(self, srclang: str | None) -> str:
        """The header's source locale, lower-cased, when it is not the
        document's source locale; else empty."""
        known = self.source_locale
        if not srclang or srclang == _ANY_SOURCE or not known:
            return ""
        locale = self._parse_locale_string(srclang)[1].lower()
        return "" if locale == known.lower() else locale

    # --- unit records -----------------------------------------------------------

    def _marked_record(self, record: object) -> MarkedItem:
        """A record of a projecting reader as its unit, and whether the
        reader projected its placeholders."""
        if isinstance(record, tuple) and len(record) == 8:
            # A reader left without projection: nothing was asked of it.
            unit_id, data = self._native_record(record)
            return unit_id, data, False
        if not isinstance(record, tuple) or len(record) != 9:
            raise _type_error("tuple of 8 or 9 items", record)
        last: object = record[8]
        if last is None:
            unit_id, data = self._native_record(record[:8])
            return unit_id, data, False
        tags, target_tags, projected = record_codes(last)
        unit_id = _str(record[1])
        return unit_id, self._plain_unit(unit_id, record, tags, target_tags), projected

    def _native_record(self, record: object) -> ExtractItem:
        if not isinstance(record, tuple) or len(record) != 8:
            raise _type_error("tuple of 8 items", record)
        complex_unit = _bool(record[0])
        unit_id = _str(record[1])
        if not complex_unit:
            return unit_id, self._plain_unit(unit_id, record)
        xml: object = record[7]
        if xml is None:
            raise ValueError(_NO_XML_MESSAGE)
        if not isinstance(xml, bytes):
            raise _type_error("bytes or None", xml)
        root: Any = parse_unit_fragment(xml, unit_id, self.filepath)
        unit: Any = None
        if local_name(root.tag) == "tu":
            unit = root
        else:
            for child in root:
                if local_name(child.tag) == "tu":
                    unit = child
                    break
        if unit is None:
            raise ValueError(_BAD_FRAGMENT_MESSAGE)
        return unit_id, self.extract_element(unit)[1]

    def _plain_unit(
        self,
        unit_id: str,
        record: tuple[Any, ...],
        tags: object = None,
        target_tags: list[object] | None = None,
    ) -> Data:
        """The unit of a record the reader read itself; `tags` and
        `target_tags` are the compact tags of the unit and of each target
        pair it carries."""
        source = _str(record[2])
        target = _optional_str(record[3])
        status = self._native_status(_str(record[5]))
        extensions: dict[str, str] = _dict(record[6])
        attributes = native_attributes(extensions)
        entries = native_entries(extensions)
        parsed: ParsedTmxProps | None = None
        if entries or attributes:
            # As the element road reads them: of the unit's attributes only
            # those of usage and change say anything.
            parsed = self.prop_parser.parse_entries(attributes, entries)
            status = parsed.status
            extensions = {**parsed.extensions, **extensions}
        held = extensions.get("unit_id")
        if held is None:
            extensions["unit_id"] = unit_id
        else:
            _str(held)
        targets = record_targets(record[4], target_tags)
        if self.domain:
            extensions["domain"] = self.domain
        data = Data(
            source=source,
            target=target,
            targets=targets,
            status=status,
            meta=parsed.meta if parsed is not None else OMITTED_META,
            extensions=extensions,
            comments=parsed.comments if parsed is not None and parsed.comments else OMITTED_LIST,
            previous_context=parsed.previous_context if parsed is not None else None,
            next_context=parsed.next_context if parsed is not None else None,
        )
        if tags is not None:
            keep_compact_tags(data, tags)
        return data

    def _native_status(self, value: str) -> TranslationStatus:
        status = _NATIVE_STATUSES.get(value)
        return status if status is not None else TranslationStatus.UNKNOWN

    # --- unit elements ------------------------------------------------------------

    def extract_element(self, elem: Any) -> ExtractItem:
        """One `tu` element as its unit id and unit."""
        tuid = attribute_text(elem, "tuid")
        unit_id = tuid if tuid else self._next_generated_unit_id()
        mode = self.mode
        full = mode == TmxParseMode.FULL
        requested_target = self._requested_target_language
        lang_key = self.namespace + "lang"
        tag_parser = self.tag_parser
        has_metadata = full and self._has_metadata_attrs(elem)
        status_words: list[str] | None = [] if mode == TmxParseMode.TEXT_WITH_STATUS else None
        source_text = ""
        source_found = False
        source_map: dict[str, TieData] | None = None
        source_parts: list[SegmentPart] | None = None
        target_text: str | None = None
        target_map: dict[str, TieData] | None = None
        target_parts: list[SegmentPart] | None = None
        targets: dict[str, TargetData] = {}
        target_found = False
        fallback = self._fallback_source_locale
        # The first variant in the header's source language, while the unit
        # may still show one in the document's: its locale, segment and the
        # target entry it made.
        held: tuple[str, tuple[str, dict[str, TieData] | None, list[SegmentPart] | None], TargetData | None] | None
        held = None
        for child in elem:
            name = local_name(child.tag)
            if name == "prop":
                if full:
                    has_metadata = True
                elif status_words is not None:
                    prop_type = attribute_text(child, "type").lower()
                    if self.prop_parser.is_status_prop(prop_type):
                        status_words.append(element_text(child).strip().lower())
                continue
            if name == "note":
                if full:
                    has_metadata = True
                continue
            if name != "tuv":
                continue
            language = _optional_str(child.get(lang_key))
            if not language:
                named = language is not None
                language = _optional_str(child.get("lang"))
                named = named or language is not None
            else:
                named = True
            locale = self._canonical_locale(language) if language else ""
            own = False
            # A variant of the source's language after the source is a
            # translation into that language (an en to en file).
            is_source = not source_found and self._is_source_locale(locale)
            holds = False
            if not is_source:
                if requested_target:
                    if not self._is_requested_target_locale(locale):
                        holds = held is None and bool(fallback) and locale.lower() == fallback
                        if not holds:
                            continue
                elif not locale:
                    # A variant without a language is never a target; an
                    # empty language names none: the variant is the unit's
                    # own translation, as an XLIFF file of an empty
                    # target-language gives it.
                    if not named or target_text is not None:
                        continue
                    own = True
                else:
                    holds = held is None and bool(fallback) and locale.lower() == fallback
            segment: Any = None
            for node in child:
                if local_name(node.tag) == "seg":
                    segment = node
                    break
            if segment is None:
                continue
            if not is_source and self._repeats_variant(
                unit_id, locale, own, requested_target and target_found and not holds, targets, held
            ):
                continue
            text, tag_map, parts = tag_parser.parse_fast(segment)
            if is_source:
                source_text, source_map, source_parts = text, tag_map, parts
                source_found = True
            elif holds and requested_target:
                held = (locale, (text, tag_map, parts), None)
            elif requested_target or own:
                target_text, target_map, target_parts = text, tag_map, parts
                target_found = True
            else:
                target_tags: TargetTags | None = None
                if tag_map or parts:
                    target_tags = TargetTags(
                        tag_map=tag_map if tag_map else {},
                        parts=parts if parts else [],
                    )
                # A segment made only of codes is a translation, with an
                # empty text that its parts spell.
                entry = TargetData(
                    text=text,
                    status=TranslationStatus.UNKNOWN,
                    tags=target_tags,
                )
                targets[locale] = entry
                if holds:
                    held = (locale, (text, tag_map, parts), entry)
        if held is not None and not source_found:
            held_locale, segment_read, held_entry = held
            source_text, source_map, source_parts = segment_read
            if held_entry is not None and targets.get(held_locale) is held_entry:
                # A later variant of that locale is a translation into it.
                del targets[held_locale]
        for target_locale in targets:
            self._register_target_locale(target_locale)
        parsed: ParsedTmxProps | None = None
        status = TranslationStatus.UNKNOWN
        if has_metadata:
            parsed = self.prop_parser.parse_all(elem)
            status = parsed.status
        elif status_words is not None:
            status = self.prop_parser.status_from_values(status_words)
        tags: Tags | None = None
        if source_map is not None or target_map is not None:
            tags = Tags(
                source_tag_map=source_map if source_map else {},
                target_tag_map=target_map if target_map else {},
                source_parts=source_parts if source_parts else [],
                target_parts=target_parts if target_parts else [],
            )
        extensions: dict[str, str] = dict(parsed.extensions) if parsed is not None else {}
        extensions["unit_id"] = tuid
        plural, gettext_comments = self._gettext_fields(elem, unit_id, extensions)
        if self._has_fuzzy_flag(extensions):
            status = TranslationStatus.DRAFT
        comments: list[Comment] = list(parsed.comments) if parsed is not None else []
        self._merge_po_comments(comments, gettext_comments)
        if self.domain:
            extensions["domain"] = self.domain
        data = Data(
            source=source_text,
            target=target_text,
            targets=targets or OMITTED_DICT,
            plural=plural,
            tags=tags,
            meta=parsed.meta if parsed is not None else OMITTED_META,
            status=status,
            comments=comments or OMITTED_LIST,
            previous_context=parsed.previous_context if parsed is not None else None,
            next_context=parsed.next_context if parsed is not None else None,
            extensions=extensions,
        )
        return unit_id, data

    def _repeats_variant(
        self,
        unit_id: str,
        locale: str,
        own: bool,
        target_found: bool,
        targets: dict[str, TargetData],
        held: tuple[str, Any, TargetData | None] | None,
    ) -> bool:
        """Whether a target variant repeats a language the unit already
        holds (a CAT tool writes alternative translations so): the first
        stays the unit's translation, and a regeneration leaves the later
        ones as they are; warned naming the unit."""
        if own:
            return False
        if not target_found:
            entry = targets.get(locale) if locale else None
            if entry is None:
                return False
            if held is not None and held[2] is entry:
                # The held variant may yet be the source: a later one of its
                # language is then the translation into it.
                return False
        from varno.core.logger import logger
        from varno.core.unit_names import unit_name

        logger.warning(
            "%s: translation unit %s has a second variant in %r; the first is read and the later one is kept as written",
            self.filepath,
            unit_name(unit_id),
            locale,
        )
        return True

    # --- gettext data ---------------------------------------------------------------

    def _normalize_po_header_extensions(self) -> None:
        normalize_po_header_extensions(self.extensions)

    def _gettext_fields(
        self, element: Any, unit_id: str, extensions: dict[str, str]
    ) -> tuple[Plural | None, list[Comment]]:
        return gettext_fields(element, unit_id, extensions, self._gettext_plural_roots)

    @staticmethod
    def _merge_po_comments(comments: list[Comment], structured: list[Comment]) -> None:
        merge_po_comments(comments, structured)

    @staticmethod
    def _has_fuzzy_flag(extensions: dict[str, str]) -> bool:
        return has_fuzzy_flag(extensions)

    # --- locales and ids ------------------------------------------------------------

    def _is_source_locale(self, locale: str) -> bool:
        if not locale:
            return False
        known = self.source_locale
        if known:
            return locale == known
        return self._cached_base_lang(locale) == self.native_source_base

    def _is_requested_target_locale(self, locale: str) -> bool:
        if not locale:
            return False
        known = self.target_locale
        if known:
            return locale == known
        return self._cached_base_lang(locale) == self.native_target_base

    def _register_target_locale(self, locale: str) -> None:
        if locale in self.target_locales:
            return
        self.target_locales = (*self.target_locales, locale)
        self.target_languages = (*self.target_languages, self._base_lang(locale))
        if len(self.target_locales) == 1:
            self.target_locale = locale
            self.target_language = self._base_lang(locale)
        else:
            self.target_locale = None
            self.target_language = None

    @staticmethod
    def _has_metadata_attrs(elem: Any) -> bool:
        attrs: Any = elem.attrib
        for name in _METADATA_ATTRIBUTES:
            if name in attrs:
                return True
        return False

    def _next_generated_unit_id(self) -> str:
        unit_id = "auto_" + str(self._generated_id)
        self._generated_id += 1
        return unit_id

    def extract_async(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> AsyncExtractionBridge[ExtractItem]:
        """The projected units on a worker thread; opening happens there too."""
        return bridge_extract(
            self.extract,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
            batch_size=_ASYNC_BATCH_SIZE,
        )


class TmxComplexUnits:
    """The element road for the units of a file read natively otherwise.

    Called with a complex record of the native reader, it gives the unit the
    extractor builds from it. The extractor reads the file's header on the
    first call only."""

    _extractor: TmxExtractor
    _ready: bool

    def __init__(self, extractor: TmxExtractor) -> None:
        self._extractor = extractor
        self._ready = False

    def __call__(self, record: object) -> Data:
        # A record with the codes the reader read beside it or without: the
        # extractor tells them apart.
        extractor = self._extractor
        if not self._ready:
            extractor._initialize_from_file()
            extractor.close()
            self._ready = True
        return extractor._marked_record(record)[1]


def complex_unit_reader(
    filepath: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: str | None = None,
) -> TmxComplexUnits:
    """The element road of `materialize_interchange` for a TMX file, with the
    reading options of that call."""
    parse_mode = TmxParseMode(mode) if mode is not None else TmxParseMode.FULL
    parse_header = not (source_language and target_language)
    extractor = TmxExtractor(filepath, source_language, target_language, domain, parse_header, parse_mode)
    # The whole-file build checked the languages against the header itself.
    extractor._header_languages_checked = True
    return TmxComplexUnits(extractor)
