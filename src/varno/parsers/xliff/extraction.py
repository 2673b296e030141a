"""Reader of XLIFF 1.2, 2.0 and 2.1 files.

The native streaming reader delivers one record per translation unit (1.2
`trans-unit`, 2.x `segment`). Plain records become units directly; a record
the reader marks as complex carries the unit's XML, which is parsed here so
that inline codes, notes and the PO data of gettext-made files are kept.
Every unit then passes through the tag and placeholder projection.
"""

from __future__ import annotations

from collections.abc import Generator, Iterator
from dataclasses import dataclass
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
    Origin,
    Plural,
    SegmentPart,
    Tags,
    TargetData,
    TargetTags,
    TranslationStatus,
    keep_compact_tags,
)
from varno.data.locales import base_language
from varno.data.targets import adopt_target
from varno.data.tag_types import TieData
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
from varno.parsers.tmx.prop_record import (
    XLIFF_GROUP_NAME,
    apply_record,
    is_unit_group,
    prop_type_of,
    with_comment_facts,
)
from varno.parsers.tmx.props import TmxProps
from varno.parsers.tmx.tu_attributes import split_tu_contexts
from varno.io.xml_reading import (
    find_child,
    is_xml_syntax_error,
    local_name,
    parse_unit_fragment,
    xml_file_place,
    xml_syntax_error,
)
from varno.parsers.xliff.tags import XliffTagParser
from varno.types.content import TagSyntax, UnsupportedTagPolicy
from varno.io.input_files import open_held_input, open_input

# lxml ships no type information; the binding is reached as an untyped module.
from lxml import etree as _etree  # type: ignore[import-untyped]

ExtractItem: TypeAlias = tuple[str, Data]
# A unit with whether the reader already projected its placeholders.

_ASYNC_BATCH_SIZE = 64
_NATIVE_UNIT_NOTE_PREFIX = "__varno_native_xliff_unit_note."
# XLIFF 1.2 notes the native reader read itself: "<prefix><number>.<kind>".
_NATIVE_NOTE_PREFIX = "__varno_native_xliff_note."
# The notes of the groups around a unit, outer groups first: "<prefix><number>"
# and, for 1.2 notes, ".<kind>". A unit fragment comes without its groups.
_NATIVE_GROUP_NOTE_PREFIX = "__varno_native_xliff_group_note."
# The id of the gettext plural group around a unit the native reader hands
# over as a fragment, without the group.
_NATIVE_PLURAL_GROUP: Final = "__varno_native_xliff_plural_group"
# What the note prefixes (and the plural group's key) begin with.
_NATIVE_XLIFF_PREFIX: Final = "__varno_native_xliff_"
_NATIVE_STATUSES: Final[dict[str, TranslationStatus]] = {str(status.value): status for status in TranslationStatus}

_XML_SPACE = "{http://www.w3.org/XML/1998/namespace}space"
_GETTEXT_PLURALS_RESTYPE = "x-gettext-plurals"

# `context-type` of a unit's `context` element to the unit extension it fills.
_CONTEXT_KEYS: dict[str, str] = {
    "x-po-msgid": "po_msgid",
    "x-po-msgctxt": "po_msgctxt",
    "x-po-msgid-plural": "po_msgid_plural",
    "x-po-plural-index": "gettext_index",
    "x-po-entry-index": "po_entry_index",
    "x-po-flags": "flags",
    "x-po-references": "references",
    "x-po-previous": "po_previous",
}

# `prop-type` of a header `prop` element to the document extension it fills.
_HEADER_PROP_KEYS: dict[str, str] = {
    "x-po-metadata-json": "po_metadata_json",
    "x-po-header-translator-comments": "po_header_translator_comments",
    "x-po-header-extracted-comments": "po_header_extracted_comments",
    "x-po-header-flags": "po_header_flags",
    "x-po-header-previous": "po_header_previous",
}

_UNIT_ELEMENTS: frozenset[str] = frozenset({"trans-unit", "unit", "segment"})
_HEADER_CHUNK_BYTES = 16384

_V12_STATES: dict[str, TranslationStatus] = {
    "final": TranslationStatus.APPROVED,
    "signed-off": TranslationStatus.APPROVED,
    "translated": TranslationStatus.TRANSLATED,
    "needs-review-translation": TranslationStatus.DRAFT,
    "needs-review-adaptation": TranslationStatus.REVIEWED,
    "needs-review-l10n": TranslationStatus.REVIEWED,
    "new": TranslationStatus.NEW,
    "needs-translation": TranslationStatus.NEW,
}

_V2_STATES: dict[str, TranslationStatus] = {
    "final": TranslationStatus.APPROVED,
    "reviewed": TranslationStatus.REVIEWED,
    "translated": TranslationStatus.TRANSLATED,
    "initial": TranslationStatus.NEW,
}

_NO_XML_MESSAGE = "Native XLIFF parser returned a complex unit without XML"
_BAD_FRAGMENT_MESSAGE = "Native XLIFF parser returned an invalid unit fragment"

_FILE_CONTEXT_TYPE = "varno.parsers.xliff.extraction.XliffFileContext"

SegmentTriple: TypeAlias = tuple[str, dict[str, TieData], list[SegmentPart]]
PluralRoot: TypeAlias = tuple[str, Plural, dict[str, str]]


@dataclass(slots=True)
class XliffFileContext:
    """What the unit readers need to know of the `file` element around a unit."""

    index: int
    original: str
    source_locale: str
    target_locale: str | None
    data_type: str


def _attribute(element: Any, name: str) -> str | None:
    return _optional_str(element.get(name))


def _check_file_context(file_context: object) -> XliffFileContext:
    if not isinstance(file_context, XliffFileContext):
        raise _type_error(_FILE_CONTEXT_TYPE, file_context)
    return file_context


def _is_plural_group(parent: Any) -> bool:
    return (
        parent is not None
        and local_name(parent.tag) == "group"
        and _attribute(parent, "restype") == _GETTEXT_PLURALS_RESTYPE
    )


def _note_number(key: str) -> int:
    return int(key[len(_NATIVE_UNIT_NOTE_PREFIX):])


def _native_note_number(key: str) -> int:
    return int(key[len(_NATIVE_NOTE_PREFIX):].split(".", 1)[0])


def _group_note_number(key: str) -> int:
    return int(key[len(_NATIVE_GROUP_NOTE_PREFIX):].split(".", 1)[0])


def _native_note_comment(key: str, text: str) -> Comment:
    """A note the native reader read, with the kind its key ends with; a
    2.x note's key names none."""
    if key.endswith(".translator"):
        return Comment(context=text, extensions={"po_comment_kind": "translator"})
    if key.endswith(".extracted"):
        return Comment(context=text, extensions={"po_comment_kind": "extracted"})
    return Comment(context=text)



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
            self._fragment_plural_group = extensions.get(_NATIVE_PLURAL_GROUP)
            try:
                data = self._parse_unit(element, context)[1]
            finally:
                self._fragment_plural_group = None
            _prepend_comments(data, group_comments)
            return unit_id, data
        data = self._parse_v2_segment(element, context)[1]
        if comments:
            data.comments.extend(comments)
        _prepend_comments(data, group_comments)
        data.extensions.update(extensions)
        return unit_id, data

    def _native_group_comments(self, extensions: dict[str, str]) -> list[Comment]:
        """The notes of the groups around the unit, taken out of the
        reserved extensions the native reader passed them in."""
        keys = [key for key in extensions if key.startswith(_NATIVE_GROUP_NOTE_PREFIX)]
        if not keys:
            return []
        keys.sort(key=_group_note_number)
        return [_native_note_comment(key, extensions.pop(key)) for key in keys]

    def _native_unit_comments(self, extensions: dict[str, str]) -> list[Comment]:
        """The comments the native reader passed as reserved extensions,
        taken out of them: the notes of the groups around the unit, XLIFF 2
        unit notes, then XLIFF 1.2 notes built as the element road builds
        them."""
        # Most units have none: one test per key, and no list made, tells so.
        for key in extensions:
            if key.startswith(_NATIVE_XLIFF_PREFIX):
                break
        else:
            return []
        group_comments = self._native_group_comments(extensions)
        unit_keys: list[str] = []
        note_keys: list[str] = []
        for key in extensions:
            if key.startswith(_NATIVE_UNIT_NOTE_PREFIX):
                unit_keys.append(key)
            elif key.startswith(_NATIVE_NOTE_PREFIX):
                note_keys.append(key)
        if not unit_keys and not note_keys:
            return group_comments
        unit_keys.sort(key=_note_number)
        comments: list[Comment] = group_comments
        for key in unit_keys:
            comments.append(Comment(context=extensions.pop(key)))
        note_keys.sort(key=_native_note_number)
        for key in note_keys:
            kind = "translator" if key.endswith(".translator") else "extracted"
            comments.append(Comment(context=extensions.pop(key), extensions={"po_comment_kind": kind}))
        return comments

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
        original = _attribute(element, "original")
        if not original:
            original = _attribute(element, "id")
        source_locale = _attribute(element, "source-language")
        if not source_locale:
            source_locale = self.source_locale
        target_locale = _attribute(element, "target-language")
        if not target_locale:
            target_locale = self.target_locale
        data_type = _attribute(element, "datatype")
        return XliffFileContext(
            index=index,
            original=original if original else "",
            source_locale=source_locale if source_locale else "",
            target_locale=target_locale,
            data_type=data_type if data_type is not None else "",
        )

    def _set_document_languages(self, context: XliffFileContext) -> None:
        checked = _check_file_context(context)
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
        context = _check_file_context(file_context)
        source_element = find_child(element, "source")
        target_element = find_child(element, "target")
        source_text, source_map, source_parts = self._parse_segment(source_element)
        target_text, target_map, target_parts = self._parse_segment(target_element)
        status = self._status(target_element)
        raw_id = _attribute(element, "id")
        if raw_id is None:
            raw_id = ""
        unit_id = raw_id if raw_id else str(context.index)
        tags = _tags(source_map, source_parts, target_map, target_parts)
        targets = _targets(context, target_element, target_text, status, target_map, target_parts)
        extensions = self._extensions(element, context, raw_id)
        if self._has_fuzzy_flag(extensions):
            status = TranslationStatus.DRAFT
        plural = self._gettext_plural(element, extensions)
        target = target_text if not targets and target_element is not None else None
        # Properties and `tu` attributes of a TMX unit are kept as the TMX
        # reader keeps them.
        properties, tu_attributes = split_tu_contexts(self._properties(element))
        facts = apply_record(properties, extensions)
        comments = with_comment_facts(self._comments(element, "po_msgid" in extensions), facts)
        data = Data(
            source=source_text,
            target=target,
            targets=targets or OMITTED_DICT,
            plural=plural,
            tags=tags,
            status=status,
            comments=comments or OMITTED_LIST,
            extensions=extensions,
        )
        if tu_attributes:
            _apply_tu_attributes(data, tu_attributes)
        return unit_id, data

    def _parse_v2_segment(self, element: Any, file_context: XliffFileContext) -> tuple[str, Data]:
        """A 2.x `segment` as a unit id and its unit."""
        context = _check_file_context(file_context)
        source_element = find_child(element, "source")
        target_element = find_child(element, "target")
        source_text, source_map, source_parts = self._parse_segment(source_element)
        target_text, target_map, target_parts = self._parse_segment(target_element)
        status = self._v2_status(element)
        unit_element: Any = element.getparent()
        while unit_element is not None and local_name(unit_element.tag) != "unit":
            unit_element = unit_element.getparent()
        unit_part = ""
        if unit_element is not None:
            unit_part = _attribute(unit_element, "id") or ""
        segment_part = _attribute(element, "id") or ""
        if unit_part and segment_part:
            unit_id = unit_part + ":" + segment_part
        elif segment_part:
            unit_id = segment_part
        elif unit_part:
            unit_id = unit_part
        else:
            unit_id = str(context.index)
        tags = _tags(source_map, source_parts, target_map, target_parts)
        targets = _targets(context, target_element, target_text, status, target_map, target_parts)
        extensions = self._extensions(element, context, unit_part)
        if segment_part:
            extensions["segment_id"] = segment_part
        extensions["xliff_version"] = self.version
        target = target_text if not targets and target_element is not None else None
        comments = self._comments(unit_element if unit_element is not None else element)
        data = Data(
            source=source_text,
            target=target,
            targets=targets or OMITTED_DICT,
            tags=tags,
            status=status,
            comments=comments or OMITTED_LIST,
            extensions=extensions,
        )
        return unit_id, data

    def _v2_status(self, element: Any) -> TranslationStatus:
        state = _attribute(element, "state")
        if not state:
            state = "initial"
        status = _V2_STATES.get(state.lower())
        return status if status is not None else TranslationStatus.UNKNOWN

    def _parse_segment(self, element: Any) -> SegmentTriple:
        if element is None:
            return "", {}, []
        text, tag_map, parts = self.tag_parser.parse_fast(element)
        return _str(text), tag_map, parts

    def _status(self, target: Any) -> TranslationStatus:
        if target is None:
            return TranslationStatus.NEW
        state = _attribute(target, "state")
        status = _V12_STATES.get(state.lower() if state else "")
        return status if status is not None else TranslationStatus.UNKNOWN

    def _comments(self, element: Any, gettext: bool = False) -> list[Comment]:
        """The unit's notes as comments. The notes of a catalog's unit are
        its comment lines as written, leading spaces included (`#  x` is
        the comment " x"); other notes lose the layout around them."""
        comments: list[Comment] = []
        for note in element:
            if local_name(note.tag) != "note":
                continue
            text = _optional_str(note.text)
            kind = "translator" if _attribute(note, "from") == "po-translator" else "extracted"
            written = text if text is not None else ""
            comments.append(
                Comment(context=written if gettext else written.strip(), extensions={"po_comment_kind": kind})
            )
        parent: Any = element.getparent()
        if not _is_plural_group(parent) or not (_attribute(element, "id") or "").endswith("[0]"):
            return comments
        # The first form of a plural group carries the comments of the whole entry.
        for child in parent:
            name = local_name(child.tag)
            if name == "context-group":
                for context in child:
                    if local_name(context.tag) != "context":
                        continue
                    context_text = _optional_str(context.text)
                    if context_text and _attribute(context, "context-type") == "x-po-autocomment":
                        comments.append(
                            Comment(context=context_text.strip(), extensions={"po_comment_kind": "extracted"})
                        )
            elif name == "note":
                note_text = _optional_str(child.text)
                if note_text:
                    comments.append(Comment(context=note_text.strip(), extensions={"po_comment_kind": "extracted"}))
        return comments

    def _extensions(self, element: Any, file_context: XliffFileContext, unit_id: str) -> dict[str, str]:
        context = _check_file_context(file_context)
        extensions: dict[str, str] = {
            "resource": context.original,
            "resource_index": str(context.index),
            "unit_id": _str(unit_id),
        }
        if context.data_type:
            extensions["data_type"] = context.data_type
        space = _attribute(element, _XML_SPACE)
        if space:
            extensions["space"] = space
        restype = _attribute(element, "restype")
        if restype:
            extensions["xliff_restype"] = restype
        # Filtered by lxml itself: the walk makes no object for the inline
        # codes and other elements in between.
        for node in element.iter("{*}context"):
            key = _CONTEXT_KEYS.get(_attribute(node, "context-type") or "")
            if key is None:
                continue
            text = _optional_str(node.text)
            if text is None:
                # An empty msgctxt is a context of its own, apart from none;
                # an empty msgid is that of a message with a context.
                if key != "po_msgctxt" and key != "po_msgid":
                    continue
                text = ""
            held = extensions.get(key)
            if key == "po_previous" and held is not None:
                extensions[key] = held + "\n" + text
            else:
                extensions[key] = text
        return extensions

    def _properties(self, element: Any) -> list[tuple[str, str]]:
        """The unit's properties (type, value) written by the XLIFF exporter."""
        properties: list[tuple[str, str]] = []
        for group in element:
            if local_name(group.tag) != "context-group":
                continue
            if not is_unit_group(_attribute(group, "name") or "", XLIFF_GROUP_NAME):
                continue
            for node in group:
                if local_name(node.tag) == "context":
                    text = _optional_str(node.text)
                    properties.append((prop_type_of(_attribute(node, "context-type") or ""), text if text else ""))
        return properties

    def _gettext_plural(self, element: Any, extensions: dict[str, str]) -> Plural | None:
        parent: Any = element.getparent()
        fragment_group = self._fragment_plural_group
        in_group = _is_plural_group(parent)
        group_id = _attribute(parent, "id") if in_group else fragment_group
        in_group = in_group or fragment_group is not None
        own_id = _attribute(element, "id") or ""
        head, bracket, tail = own_id.rpartition("[")
        if not bracket:
            head = own_id
        digits = tail[:-1] if bracket and tail.endswith("]") else ""
        # An id like "p[0]" is a form of a plural entry only in a unit born
        # of a catalog: in a plural group, with contexts of gettext plural
        # facts, or a later form of an entry so begun. Other tools' ids end
        # so too (an element path's "text:p[0]").
        indexed = (
            bool(digits)
            and digits.isdigit()
            and (in_group or _holds_plural_facts(extensions) or head in self._gettext_plural_roots)
        )
        if not in_group and not indexed:
            return None
        index = digits if indexed else "0"
        if in_group:
            root_id = group_id if group_id else own_id
        else:
            root_id = head
        source = find_child(element, "source")
        variant = "".join(_text_pieces(source)) if source is not None else ""
        root = self._gettext_plural_roots.get(root_id)
        held_msgid_plural = _optional_str(extensions.get("po_msgid_plural"))
        if index == "0" or root is None:
            held_msgid = _optional_str(extensions.get("po_msgid"))
            msgid = held_msgid if held_msgid is not None else variant
            if held_msgid_plural is not None:
                msgid_plural = held_msgid_plural
            else:
                msgid_plural = "" if index == "0" else variant
            plural = Plural(variant=msgid_plural, extensions={"gettext_index": index})
            self._gettext_plural_roots[root_id] = (msgid, plural, extensions)
        else:
            root_msgid, root_plural, root_extensions = root
            msgid = root_msgid
            msgid_plural = held_msgid_plural if held_msgid_plural is not None else variant
            if not root_plural.variant:
                root_plural.variant = msgid_plural
                root_extensions["po_msgid_plural"] = msgid_plural
            plural = Plural(variant=msgid_plural, extensions={"gettext_index": index})
        _set_absent(extensions, "po_msgid", msgid)
        if msgid_plural:
            _set_absent(extensions, "po_msgid_plural", msgid_plural)
        _set_absent(extensions, "gettext_index", index)
        _set_absent(extensions, "po_entry_index", root_id)
        return plural

    def _native_gettext_plural(self, unit_id: str, source: str, extensions: dict[str, str]) -> Plural | None:
        if not unit_id.endswith("]"):
            return None
        pieces = unit_id.rsplit("[", 1)
        if len(pieces) != 2:
            return None
        root_id = pieces[0]
        index = pieces[1][:-1]
        if not index.isdigit():
            return None
        # Only a unit born of a catalog is a plural form (see `_gettext_plural`).
        if not _holds_plural_facts(extensions) and root_id not in self._gettext_plural_roots:
            return None
        root = self._gettext_plural_roots.get(root_id)
        if index != "0" and root is not None:
            root_msgid, root_plural, root_extensions = root
            if not root_plural.variant:
                root_plural.variant = source
                root_extensions["po_msgid_plural"] = source
            plural = Plural(variant=source, extensions={"gettext_index": index})
            msgid = root_msgid
            msgid_plural = source
        else:
            msgid_plural = "" if index == "0" else source
            plural = Plural(variant=msgid_plural, extensions={"gettext_index": index})
            self._gettext_plural_roots[root_id] = (source, plural, extensions)
            msgid = source
        _set_absent(extensions, "po_msgid", msgid)
        if msgid_plural:
            _set_absent(extensions, "po_msgid_plural", msgid_plural)
        _set_absent(extensions, "gettext_index", index)
        _set_absent(extensions, "po_entry_index", root_id)
        return plural

    def _has_fuzzy_flag(self, extensions: dict[str, str]) -> bool:
        flags = _optional_str(extensions.get("flags"))
        if not flags:
            return False
        for piece in flags.split(","):
            if piece.strip() == "fuzzy":
                return True
        return False

    def _base_language(self, locale: str) -> str:
        return base_language(locale)

    def _set_root_languages(self, element: Any) -> None:
        source = _attribute(element, "srcLang")
        target = _attribute(element, "trgLang")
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


def _holds_plural_facts(extensions: dict[str, str]) -> bool:
    """Whether a unit's contexts name it a form of a gettext plural entry."""
    return "gettext_index" in extensions or "po_msgid_plural" in extensions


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


def _prepend_comments(data: Data, comments: list[Comment]) -> None:
    """Comments that stand before the unit's own (those of its groups)."""
    if comments:
        data.comments = [*comments, *data.comments]


def _apply_tu_attributes(data: Data, attributes: dict[str, str]) -> None:
    """A TMX `tu`'s attributes carried through XLIFF, given to the unit as
    the TMX reader gives them: the meta, and the creator on every comment."""
    data.meta = TmxProps().parse_meta_attributes(attributes)
    creator = attributes.get("creationid")
    if not creator:
        return
    comments = list(data.comments) if data.comments else [Comment(context="")]
    for comment in comments:
        origin = comment.origin
        if origin is None:
            origin = Origin()
            comment.origin = origin
        origin.creator_id = creator
    data.comments = comments


def _collapse_single_target(data: Data) -> None:
    """A unit's one target moved to its `target` fields, as a whole import of
    a file with one target language gives every unit."""
    targets = data.targets
    if len(targets) == 1:
        adopt_target(data, next(iter(targets.values())))


def _tags(
    source_map: dict[str, TieData],
    source_parts: list[SegmentPart],
    target_map: dict[str, TieData],
    target_parts: list[SegmentPart],
) -> Tags | None:
    if not source_map and not target_map:
        return None
    return Tags(
        source_tag_map=source_map,
        target_tag_map=target_map,
        source_parts=source_parts,
        target_parts=target_parts,
    )

def _targets(
    context: XliffFileContext,
    target_element: Any,
    target_text: str,
    status: TranslationStatus,
    target_map: dict[str, TieData],
    target_parts: list[SegmentPart],
) -> dict[str, TargetData]:
    targets: dict[str, TargetData] = {}
    locale = context.target_locale
    # An empty `target-language` names no language: the translation is the
    # unit's own target, as a file that names none gives it.
    if locale and target_element is not None:
        target_tags = TargetTags(tag_map=target_map, parts=target_parts) if target_map or target_parts else None
        targets[locale] = TargetData(text=target_text, status=status, tags=target_tags)
    return targets


def read_po_header_extensions(filepath: str, extensions: dict[str, str]) -> None:
    """The PO header facts of the file's first `header` (a PO catalog's
    header, its comments and flags, as the PO writers put them there) into
    `extensions`; every road that reads the file whole or streamed reads them."""
    with open_held_input(filepath) as source:
        # An embedded skeleton before the first unit can be one text node
        # over libxml2's default 10 MB; entities stay unexpanded.
        # It stops at the first unit's start: the unit itself is the native
        # reader's, which counts its codes and depth as it reads them.
        parser: Any = _etree.XMLPullParser(
            events=("start", "end"), no_network=True, resolve_entities=False, huge_tree=True
        )
        while True:
            chunk = source.read(_HEADER_CHUNK_BYTES)
            if not chunk:
                # A truncated document fails here, before the parser's
                # own closing of the elements still open is looked at.
                try:
                    parser.close()
                except Exception as error:
                    if is_xml_syntax_error(error):
                        raise xml_syntax_error(error, xml_file_place(filepath)) from None
                    raise
                _apply_header_events(extensions, parser.read_events())
                return
            failure: BaseException | None = None
            try:
                parser.feed(chunk)
            except Exception as error:
                if not is_xml_syntax_error(error):
                    raise
                # The elements parsed before the fault still count: a
                # fault past the header or the first unit is not ours.
                failure = error
            if _apply_header_events(extensions, parser.read_events()):
                return
            if failure is not None:
                raise xml_syntax_error(failure, xml_file_place(filepath)) from None


def _apply_header_events(extensions: dict[str, str], events: Any) -> bool:
    """Take the header props from finished elements; true once reading can
    stop (the header ended or a unit began)."""
    for event, element in events:
        tag: object = element.tag
        if not isinstance(tag, str):
            continue
        name = tag.rsplit("}", 1)[-1]
        if event == "start":
            if name in _UNIT_ELEMENTS:
                return True
            continue
        if name == "header":
            for node in element.iter():
                if local_name(node.tag) != "prop":
                    continue
                key = _HEADER_PROP_KEYS.get(_attribute(node, "prop-type") or "")
                if key is None:
                    continue
                text = _optional_str(node.text)
                extensions[key] = text if text is not None else ""
            return True
    return False


def _set_absent(extensions: dict[str, str], key: str, value: str) -> None:
    if key not in extensions:
        extensions[key] = value


def _text_pieces(element: Any) -> Iterator[str]:
    """All character data of the element's subtree in document order, the
    text of inline codes included; comments and processing instructions give
    only their tails."""
    text = _optional_str(element.text)
    if text:
        yield text
    for child in element:
        if isinstance(child.tag, str):
            yield from _text_pieces(child)
        tail = _optional_str(child.tail)
        if tail:
            yield tail
