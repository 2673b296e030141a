"""Reader of XLIFF 1.2, 2.0 and 2.1 files.

The native streaming reader delivers one record per translation unit (1.2
`trans-unit`, 2.x `segment`). Plain records become units directly; a record
the reader marks as complex carries the unit's XML, which is parsed here so
that inline codes, notes and the PO data of gettext-made files are kept.
Every unit then passes through the tag and placeholder projection.
"""

from __future__ import annotations

from collections.abc import Generator, Iterator
from typing import Any, Final, TypeAlias

from varno.io.decode_faults import items_naming
from varno.type_checks import (
    checked_bool as _bool,
    checked_list as _list,
    checked_optional_str as _optional_str,
    checked_str as _str,
    expected_type_error as _type_error,
)
from varno.data.structure import (
    OMITTED_DICT,
    OMITTED_LIST,
    Comment,
    Data,
    Plural,
    TargetData,
    TranslationStatus,
    keep_compact_tags,
)
from varno.data.locales import base_language
from varno.data.targets import adopt_target
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.native_bridge.read.records import (
    MarkedItem,
    NativeReader,
    NativeRecord,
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
from varno.io.xml_reading import find_child, local_name, parse_unit_fragment
from varno.xliff.reader._elements import attribute
from varno.xliff.reader.file_context import XliffFileContext as XliffFileContext
from varno.xliff.reader.file_context import check_file_context
from varno.xliff.reader.gettext_plurals import PluralRoot, element_plural, record_plural
from varno.xliff.reader.native_notes import (
    NATIVE_PLURAL_GROUP,
    NATIVE_UNIT_NOTE_PREFIX,
    native_group_comments,
    native_unit_comments,
    prepend_comments,
)
from varno.xliff.reader.po_header import read_po_header_extensions as read_po_header_extensions
from varno.xliff.reader.tags import XliffTagParser
from varno.xliff.reader.unit_elements import (
    SegmentTriple,
    parse_segment,
    parse_unit,
    parse_v2_segment,
    unit_status,
    v2_status,
)
from varno.xliff.reader.unit_extensions import has_fuzzy_flag, unit_extensions, unit_properties
from varno.xliff.reader.unit_notes import unit_comments
from varno.types.content import TagSyntax, UnsupportedTagPolicy

ExtractItem: TypeAlias = tuple[str, Data]
# A unit with whether the reader already projected its placeholders.

_ASYNC_BATCH_SIZE = 64
# The key prefix of XLIFF 2 unit notes in native records.
_NATIVE_UNIT_NOTE_PREFIX = NATIVE_UNIT_NOTE_PREFIX
_NATIVE_STATUSES: Final[dict[str, TranslationStatus]] = {str(status.value): status for status in TranslationStatus}

_NO_XML_MESSAGE = "Native XLIFF parser returned a complex unit without XML"
_BAD_FRAGMENT_MESSAGE = "Native XLIFF parser returned an invalid unit fragment"


class XliffExtractor:
    """Units of one XLIFF file, in file order, with the document facts as fields."""

    filepath: str
    version: str
    source_locale: str | None
    target_locale: str | None
    source_language: str | None
    target_language: str | None
    target_locales: tuple[str, ...]
    target_languages: tuple[str, ...]
    export_origin: str
    export_timestamp: str
    extensions: dict[str, str]
    tag_parser: XliffTagParser
    _initialized: bool
    _native_reader: NativeReader | None
    _gettext_plural_roots: dict[str, PluralRoot]
    _fragment_plural_group: str | None

    def __init__(self, filepath: str) -> None:
        checked: object = filepath
        if not isinstance(checked, str):
            raise _type_error("str", checked)
        self.filepath = filepath
        self.version = "1.2"
        self.source_locale = None
        self.target_locale = None
        self.source_language = None
        self.target_language = None
        self.target_locales = ()
        self.target_languages = ()
        self.export_origin = ""
        self.export_timestamp = ""
        self.extensions = {"input_format": "xliff"}
        self.tag_parser = XliffTagParser()
        self._initialized = False
        self._native_reader = None
        self._gettext_plural_roots = {}
        self._fragment_plural_group = None

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Iterator[ExtractItem]:
        """The projected units; the file is opened now, units are read as taken."""
        check_extract_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
        self._initialize_from_file()
        native_syntax = self._native_syntax()
        # The reader projects the placeholders of the plain units as it
        # reads them; the others are projected here. The first form of a
        # plural group is completed by the later ones.
        projected: Iterator[ExtractItem] = project_grouped_marked_items(
            self._extract_marked(runtime_placeholders, inline_placeholders, placeholder_syntaxes),
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            native_syntax=native_syntax,
            unsupported_tags=unsupported_tags,
        )
        # A refusal met while reading (a unit past the placeholder limit,
        # say) names the file.
        return items_naming(self.filepath, projected)

    def _extract(self) -> Generator[ExtractItem, None, None]:
        """One pass over the file's units, before projection."""
        return unmarked_items(self._extract_marked(False, False, None))

    def _extract_marked(
        self, runtime_placeholders: bool, inline_placeholders: bool, placeholder_syntaxes: Any
    ) -> Generator[MarkedItem, None, None]:
        """One pass over the file's units, the plain ones with their
        placeholders projected by the reader."""
        reader = self._ensure_native_reader()
        try:
            self._sync_native_metadata(reader)
            reader.project_placeholders(
                runtime_placeholders, inline_placeholders, syntax_names(placeholder_syntaxes)
            )
        except BaseException:
            reader.close()
            raise
        try:
            while batch := read_projected_batch(reader):
                for record in batch:
                    yield self._marked_record(record)
        finally:
            try:
                close_native_reader(reader)
            finally:
                # Later `file` elements may have added target locales.
                self._sync_native_metadata(reader)

    def _initialize_from_file(self) -> None:
        if self._initialized:
            return
        reader = self._ensure_native_reader()
        self._sync_native_metadata(reader)
        self._read_po_header_extensions()
        self._initialized = True

    def _ensure_native_reader(self) -> NativeReader:
        reader = self._native_reader
        if reader is not None and not _bool(reader.closed):
            return reader
        opened = open_native_reader(self.filepath, "xliff")
        self._native_reader = opened
        return opened

    def close(self) -> None:
        reader = self._native_reader
        if reader is not None and not _bool(reader.closed):
            reader.close()

    def _sync_native_metadata(self, reader: NativeReader) -> None:
        version = _str(reader.version)
        self.version = version
        self.extensions["xliff_version"] = version
        self.source_locale = _optional_str(reader.source_locale)
        self.target_locale = _optional_str(reader.target_locale)
        self.source_language = _optional_str(reader.source_language)
        self.target_language = _optional_str(reader.target_language)
        self.target_locales = tuple(_list(reader.target_locales))
        self.target_languages = tuple(_list(reader.target_languages))
        self.export_origin = _str(reader.export_origin)
        self.export_timestamp = _str(reader.export_timestamp)
        extensions: object = reader.extensions
        if not isinstance(extensions, dict):
            raise _type_error("dict", extensions)
        self.extensions.update(extensions)

    def _read_po_header_extensions(self) -> None:
        """The PO header facts of the first `header`, read before any unit."""
        read_po_header_extensions(self.filepath, self.extensions)

    def _marked_record(self, record: Any) -> MarkedItem:
        """A record of a projecting reader as its unit, and whether the
        reader projected its placeholders."""
        checked: object = record
        if isinstance(checked, tuple) and len(checked) == 8:
            # A reader left without projection: nothing was asked of it.
            unit_id, data = self._native_record(record)
            return unit_id, data, False
        if not isinstance(checked, tuple) or len(checked) != 9:
            raise _type_error("tuple of 8 or 9 items", checked)
        last: object = record[8]
        if last is None:
            unit_id, data = self._native_record(record[:8])
            return unit_id, data, False
        tags, target_tags, projected = record_codes(last)
        _complex, unit_id, source, target, target_pairs, status_text, extensions, _xml, _ = record
        data = self._plain_unit(unit_id, source, target, target_pairs, status_text, extensions, tags, target_tags)
        return unit_id, data, projected

    def _plain_unit(
        self,
        unit_id: str,
        source: str,
        target: str | None,
        target_pairs: list[tuple[str, str]],
        status_text: str,
        extensions: dict[str, str],
        tags: object = None,
        target_tags: list[object] | None = None,
    ) -> Data:
        """The unit of a record the reader read itself; `tags` and
        `target_tags` are the compact tags of the unit and of each target
        pair it carries."""
        comments = self._native_unit_comments(extensions)
        status = self._native_status(status_text)
        targets: dict[str, TargetData] = {}
        if target_tags is None:
            for locale, text in target_pairs:
                targets[locale] = TargetData(text=text, status=status)
        else:
            for (locale, text), pair_tags in zip(target_pairs, target_tags):
                entry = TargetData(text=text, status=status)
                if pair_tags is not None:
                    keep_compact_tags(entry, pair_tags)
                targets[locale] = entry
        plural = self._native_gettext_plural(unit_id, source, extensions)
        data = Data(
            source=source,
            target=target,
            targets=targets or OMITTED_DICT,
            plural=plural,
            status=status,
            comments=comments or OMITTED_LIST,
            extensions=extensions,
        )
        if tags is not None:
            keep_compact_tags(data, tags)
        return data

    def _native_record(self, record: NativeRecord) -> ExtractItem:
        checked: object = record
        if not isinstance(checked, tuple) or len(checked) != 8:
            raise _type_error("tuple of 8 items", checked)
        complex_unit, unit_id, source, target, target_pairs, status_text, extensions, xml = record
        if not complex_unit:
            return unit_id, self._plain_unit(unit_id, source, target, target_pairs, status_text, extensions)
        group_comments = self._native_group_comments(extensions)
        comments = self._native_unit_comments(extensions)
        if xml is None:
            raise ValueError(_NO_XML_MESSAGE)
        root: Any = parse_unit_fragment(xml, unit_id, self.filepath)
        version1 = self.version.startswith("1")
        expected = "trans-unit" if version1 else "segment"
        element: Any = root if local_name(root.tag) == expected else find_child(root, expected)
        if element is None:
            raise ValueError(_BAD_FRAGMENT_MESSAGE)
        resource_index = extensions.get("resource_index")
        source_locale = self.source_locale
        context = XliffFileContext(
            index=int(resource_index if resource_index is not None else "0"),
            original=extensions.get("resource") or "",
            source_locale=source_locale if source_locale else "",
            target_locale=target_pairs[0][0] if target_pairs else self.target_locale,
            data_type=extensions.get("data_type") or "",
        )
        if version1:
            # A unit of a gettext plural group comes without the group.
            self._fragment_plural_group = extensions.get(NATIVE_PLURAL_GROUP)
            try:
                data = self._parse_unit(element, context)[1]
            finally:
                self._fragment_plural_group = None
            prepend_comments(data, group_comments)
            return unit_id, data
        data = self._parse_v2_segment(element, context)[1]
        if comments:
            data.comments.extend(comments)
        prepend_comments(data, group_comments)
        data.extensions.update(extensions)
        return unit_id, data

    def _native_group_comments(self, extensions: dict[str, str]) -> list[Comment]:
        return native_group_comments(extensions)

    def _native_unit_comments(self, extensions: dict[str, str]) -> list[Comment]:
        return native_unit_comments(extensions)

    def _native_status(self, value: str) -> TranslationStatus:
        status = _NATIVE_STATUSES.get(value)
        return status if status is not None else TranslationStatus.UNKNOWN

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

    def _file_context(self, element: Any, index: int) -> XliffFileContext:
        original = attribute(element, "original")
        if not original:
            original = attribute(element, "id")
        source_locale = attribute(element, "source-language")
        if not source_locale:
            source_locale = self.source_locale
        target_locale = attribute(element, "target-language")
        if not target_locale:
            target_locale = self.target_locale
        data_type = attribute(element, "datatype")
        return XliffFileContext(
            index=index,
            original=original if original else "",
            source_locale=source_locale if source_locale else "",
            target_locale=target_locale,
            data_type=data_type if data_type is not None else "",
        )

    def _set_document_languages(self, context: XliffFileContext) -> None:
        checked = check_file_context(context)
        if self.source_locale is None and checked.source_locale:
            self.source_locale = checked.source_locale
            self.source_language = base_language(checked.source_locale)
        target = checked.target_locale
        if self.target_locale is None and target:
            self.target_locale = target
            self.target_language = base_language(target)
        if target and target not in self.target_locales:
            self.target_locales = (*self.target_locales, target)
            self.target_languages = (*self.target_languages, base_language(target))
        if len(self.target_locales) > 1:
            self.target_locale = None
            self.target_language = None

    def _parse_unit(self, element: Any, file_context: XliffFileContext) -> tuple[str, Data]:
        """A 1.2 `trans-unit` as a unit id and its unit."""
        return parse_unit(element, file_context, self.tag_parser, self._gettext_plural_roots, self._fragment_plural_group)

    def _parse_v2_segment(self, element: Any, file_context: XliffFileContext) -> tuple[str, Data]:
        """A 2.x `segment` as a unit id and its unit."""
        return parse_v2_segment(element, file_context, self.tag_parser, self.version)

    def _v2_status(self, element: Any) -> TranslationStatus:
        return v2_status(element)

    def _parse_segment(self, element: Any) -> SegmentTriple:
        return parse_segment(self.tag_parser, element)

    def _status(self, target: Any) -> TranslationStatus:
        return unit_status(target)

    def _comments(self, element: Any, gettext: bool = False) -> list[Comment]:
        return unit_comments(element, gettext)

    def _extensions(self, element: Any, file_context: XliffFileContext, unit_id: str) -> dict[str, str]:
        return unit_extensions(element, file_context, unit_id)

    def _properties(self, element: Any) -> list[tuple[str, str]]:
        """The unit's properties (type, value) written by the XLIFF exporter."""
        return unit_properties(element)

    def _gettext_plural(self, element: Any, extensions: dict[str, str]) -> Plural | None:
        return element_plural(element, extensions, self._gettext_plural_roots, self._fragment_plural_group)

    def _native_gettext_plural(self, unit_id: str, source: str, extensions: dict[str, str]) -> Plural | None:
        return record_plural(unit_id, source, extensions, self._gettext_plural_roots)

    def _has_fuzzy_flag(self, extensions: dict[str, str]) -> bool:
        return has_fuzzy_flag(extensions)

    def _base_language(self, locale: str) -> str:
        return base_language(locale)

    def _set_root_languages(self, element: Any) -> None:
        source = attribute(element, "srcLang")
        target = attribute(element, "trgLang")
        if source:
            self.source_locale = source
            self.source_language = base_language(source)
        if target:
            language = base_language(target)
            self.target_locale = target
            self.target_language = language
            self.target_locales = (target,)
            self.target_languages = (language,)

    def _native_syntax(self) -> TagSyntax:
        version = self.version
        if version.startswith("2.1"):
            return TagSyntax.XLIFF_21
        if version.startswith("2"):
            return TagSyntax.XLIFF_20
        return TagSyntax.XLIFF_12


class XliffComplexUnits:
    """The element road for the units of a file read natively otherwise.

    Called with a complex record of the native reader, it gives the unit the
    extractor builds from it, in the single-target form of the natively built
    units. The extractor reads the file's header on the first call only."""

    _extractor: XliffExtractor
    _ready: bool

    def __init__(self, filepath: str) -> None:
        self._extractor = XliffExtractor(filepath)
        self._ready = False

    def __call__(self, record: object) -> Data:
        # A record with the codes the reader read beside it (nine items) or
        # without (eight): the extractor tells them apart.
        extractor = self._extractor
        if not self._ready:
            extractor._initialize_from_file()
            extractor.close()
            self._ready = True
        data = extractor._marked_record(record)[1]
        _collapse_single_target(data)
        return data


def complex_unit_reader(
    filepath: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: str | None = None,
) -> XliffComplexUnits:
    """The element road of `materialize_interchange` for an XLIFF file; the
    TMX reading options it passes along do not apply to XLIFF."""
    return XliffComplexUnits(filepath)


def _collapse_single_target(data: Data) -> None:
    """A unit's one target moved to its `target` fields, as a whole import of
    a file with one target language gives every unit."""
    targets = data.targets
    if len(targets) == 1:
        adopt_target(data, next(iter(targets.values())))
