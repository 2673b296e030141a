"""The package's own reader of gettext PO and POT files.

`PoExtractor` reads one file through the streaming entry reader and hands out
one unit per singular entry and one per plural form, lazily and in file
order, while it fills the document metadata from the header entry. The
import mode decides what becomes source, target and status. The entry's PO
facts go into the unit's extensions, so that the PO writer and regeneration
can rebuild the entry.

Unit ids follow the rule of the native PO reader, so that both readers, and
regeneration, give an entry the same id: the msgid, or msgctxt, U+0004 and
msgid for a non-empty context; "po-" and the entry index when the msgid is
empty or a text is no XML 1.0 text; the id kept in a unit-id marker comment
when the entry has one. Ids stay unique within a pass through `_PoIdIndex`.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any, Final, TypeAlias

from varno.core.patterns import compiled_pattern
from varno.type_checks import checked_optional_str, checked_str
from varno.type_checks import expected_type_error as _type_error
from varno.core.collection import collection_paused
from varno.data.locales import base_language
from varno.data.structure import OMITTED_LIST, Comment, Data, Plural, PluralCategory, TranslationStatus
from varno.messages.gettext_categories import gettext_form_categories, plural_forms_rule
from varno.po.reader.id_index import PoIdIndex, PoIdIndex as _PoIdIndex
from varno.po.reader.modes import PoImportMode, normalize_po_import_mode
from varno.po.reader.stream import PoEntryRecord, completed_form_count, iter_po_entries, metadata_from_header
from varno.parsers.bridged import BridgedExtractor
from varno.parsers.projection import check_extract_options, project_items, syntax_names
from varno.types.content import TagSyntax, UnsupportedTagPolicy
from varno.core.native_binding import native_module_or_none

__all__ = ["PoExtractor", "PoImportMode", "normalize_po_import_mode"]

ExtractItem: TypeAlias = tuple[str, Data]


# ---------------------------------------------------------------------------
# Unit ids

# The characters XML 1.0 forbids: controls other than tab, newline and
# carriage return, surrogates, U+FFFE and U+FFFF.
_NOT_XML_1_0: Final = r"[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]"

# An extracted comment that carries a unit id which the entry's own texts do
# not give back (written by the PO writer for such units).
_UNIT_ID_MARKER: Final = "varno-unit-id-v1:"
_HEX_PAIR: Final = r"(?:[0-9a-fA-F]{2})+"

_FUZZY: Final = "fuzzy"


def is_xml_1_0(value: str) -> bool:
    """Whether every character of `value` may appear in an XML 1.0 document."""
    checked: object = value
    if not isinstance(checked, str):
        raise _type_error("str", checked)
    return compiled_pattern(_NOT_XML_1_0).search(value) is None
_is_xml_1_0 = is_xml_1_0


def decoded_marker(text: str) -> str | None:
    """The unit id a marker comment carries, or None when `text` is no marker."""
    if not text.startswith(_UNIT_ID_MARKER):
        return None
    digits = text[len(_UNIT_ID_MARKER) :]
    if not digits or compiled_pattern(_HEX_PAIR).fullmatch(digits) is None:
        return None
    try:
        value = bytes.fromhex(digits).decode("utf-8")
    except ValueError:
        return None
    return value if is_xml_1_0(value) else None


def _marker_id(entry: PoEntryRecord) -> str | None:
    for text in entry.comment_lines:
        found = decoded_marker(text)
        if found is not None:
            return found
    return None


def _natural_id(entry: PoEntryRecord, entry_index: int) -> str:
    msgid = entry.msgid
    msgctxt = entry.msgctxt
    if not msgid or not is_xml_1_0(msgid) or (msgctxt is not None and not is_xml_1_0(msgctxt)):
        return "po-" + str(entry_index)
    if msgctxt:
        return msgctxt + "\x04" + msgid
    return msgid


def _check_entry(entry: object, entry_index: object) -> None:
    if not isinstance(entry, PoEntryRecord):
        raise _type_error("varno.po.reader.stream.PoEntryRecord", entry)
    if not isinstance(entry_index, int):
        raise _type_error("int", entry_index)


def _check_id_index(id_index: object) -> None:
    if not isinstance(id_index, PoIdIndex):
        raise _type_error("varno.po.reader.extraction._PoIdIndex", id_index)


# ---------------------------------------------------------------------------
# The native road

_NATIVE_BATCH: Final = 1024


def _native_reader_class() -> Any:
    """The native PO reader's class, or None when the native module is not built."""
    module = native_module_or_none()
    if module is None:
        return None
    return getattr(module, "PoReader", None)


# ---------------------------------------------------------------------------
# The extractor


class PoExtractor(BridgedExtractor):
    """Units of one PO or POT file, in file order, with its header as fields."""

    filepath: str
    source_locale: str
    target_locale: str | None
    mode: PoImportMode
    source_language: str | None
    target_language: str | None
    export_origin: str
    extensions: dict[str, str]
    _plural_categories: tuple[PluralCategory | None, ...]
    _completed_forms: int

    def __init__(
        self,
        filepath: str,
        source_locale: str = "",
        target_locale: str | None = None,
        mode: PoImportMode = PoImportMode.AUTO,
    ) -> None:
        checked_str(filepath)
        checked_str(source_locale)
        checked_optional_str(target_locale)
        checked_mode: object = mode
        if not isinstance(checked_mode, PoImportMode):
            raise _type_error("varno.po.reader.extraction.PoImportMode", checked_mode)
        self.filepath = filepath
        self.source_locale = source_locale
        self.target_locale = target_locale
        if mode is PoImportMode.AUTO:
            resolved = PoImportMode.SOURCE if filepath.lower().endswith(".pot") else PoImportMode.GETTEXT
        else:
            # The aliases mean what `normalize_po_import_mode` makes of them,
            # also when a caller hands the member over directly.
            resolved = normalize_po_import_mode(mode)
        self.mode = resolved
        self.source_language = None
        self.target_language = None
        self.export_origin = ""
        # The mode is recorded as the native PO reader records it, so that a
        # document from either reader is written back in the mode it was read in.
        self.extensions = {"input_format": "po", "po_import_mode": resolved.value}
        self._plural_categories = ()
        self._completed_forms = 0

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
        """The file's units, projected from HTML markup into `tag_syntax`."""
        check_extract_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
        reader_class = _native_reader_class()
        items: Iterator[ExtractItem]
        if reader_class is None:
            items = self._extract()
        else:
            # The native reader parses the file and projects the placeholders
            # of each unit before it becomes a Python object; the same units
            # as the package's own reader, several times faster.
            items = self._extract_native(
                reader_class, runtime_placeholders, inline_placeholders, syntax_names(placeholder_syntaxes)
            )
            runtime_placeholders = False
            inline_placeholders = False
            if not include_tags:
                # Nothing is left to project: the units go out as read.
                return items
        projected: Iterator[ExtractItem] = project_items(
            items,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            native_syntax=TagSyntax.HTML,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
        return projected

    def _extract_native(
        self, reader_class: Any, runtime_placeholders: bool, inline_placeholders: bool, syntaxes: list[str] | None
    ) -> Iterator[ExtractItem]:
        """One pass over the file's units through the native reader, projected as asked."""
        reader: Any = reader_class(
            self.filepath, self.source_locale, self.target_locale or None, self.mode.value
        )
        try:
            reader.project_placeholders(runtime_placeholders, inline_placeholders, syntaxes)
            target_locale: str | None = reader.target_locale
            self.target_locale = target_locale
            if target_locale:
                self.target_language = base_language(target_locale)
            if self.source_locale:
                self.source_language = base_language(self.source_locale)
            self.export_origin = reader.export_origin
            self.extensions = dict(reader.extensions)
            while True:
                with collection_paused():
                    batch: list[ExtractItem] = reader.read_batch(_NATIVE_BATCH)
                if not batch:
                    return
                yield from batch
        finally:
            reader.close()

    def _extract(self) -> Iterator[ExtractItem]:
        """One pass over the file's units, before projection."""
        with PoIdIndex() as id_index:
            metadata_read = False
            entry_index = 0
            for entry in iter_po_entries(self.filepath):
                if not metadata_read:
                    metadata_read = True
                    # As for msgfmt, only an empty msgid without a context is the header.
                    if not entry.msgid and entry.msgctxt is None:
                        self._read_metadata(metadata_from_header(entry), entry)
                        continue
                    self._read_metadata({}, None)
                if entry.obsolete:
                    continue
                if entry.msgid_plural:
                    yield from self._extract_plural(entry, entry_index, id_index)
                else:
                    yield self._extract_singular(entry, entry_index, id_index)
                entry_index += 1

    def _read_metadata(self, metadata: dict[str, str], entry: PoEntryRecord | None = None) -> None:
        checked_metadata: object = metadata
        if not isinstance(checked_metadata, dict):
            raise _type_error("dict", checked_metadata)
        checked_entry: object = entry
        if checked_entry is not None and not isinstance(checked_entry, PoEntryRecord):
            raise _type_error("varno.parsers.po.stream.PoEntryRecord or None", checked_entry)
        extensions = self.extensions
        if metadata:
            import json  # the native reader writes this itself; only this reader's header needs it

            extensions["po_metadata_json"] = json.dumps(
                dict(sorted(metadata.items())), ensure_ascii=False, separators=(",", ":")
            )
        language = metadata.get("Language", "")
        if language and not self.target_locale and self.mode is PoImportMode.GETTEXT:
            self.target_locale = language
        target_locale = self.target_locale
        if target_locale:
            self.target_language = base_language(target_locale)
        if self.source_locale:
            self.source_language = base_language(self.source_locale)
        self.export_origin = metadata.get("X-Generator", "")
        plural_forms = metadata.get("Plural-Forms", "")
        # A rule that does not parse is an error of the file; a template's
        # placeholder rule is no rule at all.
        if plural_forms_rule(plural_forms) is not None:
            locale = self.target_locale if self.mode is PoImportMode.GETTEXT else self.source_locale
            self._plural_categories = gettext_form_categories(locale or "", plural_forms)
        if entry is not None:
            self._completed_forms = completed_form_count(entry.msgstr)
            if entry.tcomment_lines:
                extensions["po_header_translator_comments"] = "\n".join(entry.tcomment_lines)
            if entry.comment_lines:
                extensions["po_header_extracted_comments"] = "\n".join(entry.comment_lines)
            if entry.flags:
                extensions["po_header_flags"] = "\n".join(entry.flags)
            if entry.previous:
                extensions["po_header_previous"] = "\n".join(entry.previous)

    def _extract_singular(self, entry: PoEntryRecord, entry_index: int, id_index: PoIdIndex) -> ExtractItem:
        _check_entry(entry, entry_index)
        _check_id_index(id_index)
        unit_id = self._unit_id(entry, entry_index, id_index)
        data = Data(
            source=self._source_text(entry),
            target=self._target_text(entry),
            status=self._status(entry),
            comments=self._comments(entry) or OMITTED_LIST,
            extensions=self._extensions(entry, entry_index),
        )
        return unit_id, data

    def _extract_plural(self, entry: PoEntryRecord, entry_index: int, id_index: PoIdIndex) -> Iterator[ExtractItem]:
        _check_entry(entry, entry_index)
        _check_id_index(id_index)
        return self._plural_units(entry, entry_index, id_index)

    def _plural_units(self, entry: PoEntryRecord, entry_index: int, id_index: PoIdIndex) -> Iterator[ExtractItem]:
        base_id = self._unit_id(entry, entry_index, id_index)
        forms = entry.msgstr_plural
        gettext = self.mode is PoImportMode.GETTEXT
        first = forms.get(0, "")
        source = self._plural_source(entry, 0, first)
        target = first if gettext and first else None
        status = self._status(entry)
        comments = self._comments(entry)
        extensions = self._extensions(entry, entry_index)
        extensions["gettext_index"] = "0"
        category = self._category_from_index(0)
        yield base_id, Data(
            source=source,
            target=target,
            plural=Plural(variant=entry.msgid_plural, category=category, extensions={"gettext_index": "0"}),
            status=status,
            comments=comments or OMITTED_LIST,
            extensions=extensions,
        )
        # The forms the header's nplurals asks for and the entry lacks are read empty.
        for index in sorted(set(forms).union(range(self._completed_forms))):
            if index == 0:
                continue
            translation = forms.get(index, "")
            form_target = translation if gettext and translation else None
            form_extensions = dict(extensions)
            index_text = str(index)
            form_extensions["gettext_index"] = index_text
            form_source = self._plural_source(entry, index, translation)
            form_category = self._category_from_index(index)
            form_status = self._plural_form_status(form_target, entry)
            data = Data(
                source=form_source,
                target=form_target,
                plural=Plural(variant=entry.msgid_plural, category=form_category, extensions={"gettext_index": index_text}),
                status=form_status,
                extensions=form_extensions,
            )
            yield id_index.unique(base_id + "[" + index_text + "]"), data

    def _category_from_index(self, index: int) -> PluralCategory | None:
        checked: object = index
        if not isinstance(checked, int):
            raise _type_error("int", checked)
        categories = self._plural_categories
        return categories[index] if 0 <= index < len(categories) else None

    def _unit_id(self, entry: PoEntryRecord, entry_index: int, id_index: PoIdIndex) -> str:
        _check_entry(entry, entry_index)
        _check_id_index(id_index)
        preferred = _marker_id(entry)
        if preferred is None:
            preferred = _natural_id(entry, entry_index)
        return id_index.unique(preferred)

    def _status(self, entry: PoEntryRecord) -> TranslationStatus:
        _check_entry(entry, 0)
        if self.mode is PoImportMode.SOURCE:
            return TranslationStatus.NEW
        if _FUZZY in entry.flags:
            return TranslationStatus.DRAFT
        translation = entry.msgstr_plural.get(0, "") if entry.msgid_plural else entry.msgstr
        return TranslationStatus.TRANSLATED if translation else TranslationStatus.NEW

    def _source_text(self, entry: PoEntryRecord) -> str:
        _check_entry(entry, 0)
        if self.mode is PoImportMode.TARGET_AS_SOURCE and entry.msgstr:
            return entry.msgstr
        return entry.msgid

    def _target_text(self, entry: PoEntryRecord) -> str | None:
        _check_entry(entry, 0)
        if self.mode is PoImportMode.GETTEXT and entry.msgstr:
            return entry.msgstr
        return None

    def _plural_form_status(self, target: str | None, entry: PoEntryRecord) -> TranslationStatus:
        checked: object = target
        if checked is not None and not isinstance(checked, str):
            raise _type_error("str or None", checked)
        _check_entry(entry, 0)
        if _FUZZY in entry.flags:
            return TranslationStatus.DRAFT
        if target:
            return TranslationStatus.TRANSLATED
        return TranslationStatus.NEW

    def _comments(self, entry: PoEntryRecord) -> list[Comment]:
        _check_entry(entry, 0)
        comments: list[Comment] = []
        for line in entry.tcomment_lines:
            comments.append(Comment(context=line, extensions={"po_comment_kind": "translator"}))
        context_key = entry.msgctxt or None
        for line in entry.comment_lines:
            if decoded_marker(line) is not None:
                continue
            comments.append(Comment(context=line, context_key=context_key, extensions={"po_comment_kind": "extracted"}))
        return comments

    def _extensions(self, entry: PoEntryRecord, entry_index: int) -> dict[str, str]:
        _check_entry(entry, entry_index)
        extensions: dict[str, str] = {"po_entry_index": str(entry_index), "po_msgid": entry.msgid}
        if entry.msgctxt is not None:
            extensions["po_msgctxt"] = entry.msgctxt
        if entry.msgid_plural:
            extensions["po_msgid_plural"] = entry.msgid_plural
        if entry.occurrences:
            # A reference without a line number is its file alone, as it was
            # written; a trailing colon would make a different reference.
            extensions["references"] = ", ".join(
                path + ":" + line if line else path for path, line in entry.occurrences
            )
        flags = [flag for flag in entry.flags if flag != _FUZZY]
        if flags:
            extensions["flags"] = ", ".join(flags)
        if entry.previous:
            extensions["po_previous"] = "\n".join(entry.previous)
        marker = _marker_id(entry)
        if marker is not None:
            extensions["varno_unit_id"] = marker
        return extensions

    def _plural_source(self, entry: PoEntryRecord, index: int, translation: str) -> str:
        _check_entry(entry, index)
        checked: object = translation
        if not isinstance(checked, str):
            raise _type_error("str", checked)
        if self.mode is PoImportMode.TARGET_AS_SOURCE and translation:
            return translation
        return entry.msgid if index == 0 else entry.msgid_plural

