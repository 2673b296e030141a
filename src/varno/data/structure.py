"""Document and unit records exchanged by every reader, exporter and the
translation memory, and the document operations that reach the exporters."""

from __future__ import annotations

import importlib
from collections.abc import Iterable
from dataclasses import dataclass, field
from pathlib import Path  # noqa: F401  (bound for callers of the operations)
from typing import TYPE_CHECKING, Any

from varno.compat import StrEnum
from varno.data.interchange_types import DEFAULT_DICT_FIELDS, DictField, StringMode, TranslationRow  # noqa: F401

if TYPE_CHECKING:
    from varno.data.tag_types import TieData



class TranslationStatus(StrEnum):
    NEW = "new"
    DRAFT = "draft"
    TRANSLATED = "translated"
    REVIEWED = "reviewed"
    APPROVED = "approved"
    REJECTED = "rejected"
    UNKNOWN = "unknown"


class PluralCategory(StrEnum):
    GENERIC = "generic"
    ZERO = "zero"
    ONE = "one"
    TWO = "two"
    FEW = "few"
    MANY = "many"
    OTHER = "other"


@dataclass(slots=True)
class Plural:
    variant: str
    count: int | None = None
    category: PluralCategory | None = None
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class Meta:
    usage_count: int | None = None
    last_used: str | None = None
    first_used: str | None = None
    created: str | None = None
    updated: str | None = None
    max_length: int | None = None
    min_length: int | None = None
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class Origin:
    system: str | None = None
    project: str | None = None
    creator_id: str | None = None
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class Comment:
    context: str
    timestamp: str | None = None
    origin: Origin | None = None
    context_key: str | None = None
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class TextPart:
    value: str


@dataclass(slots=True)
class CodePart:
    ref: str


SegmentPart = TextPart | CodePart


@dataclass(slots=True)
class Tags:
    source_tag_map: dict[str, TieData] = field(default_factory=dict)
    target_tag_map: dict[str, TieData] = field(default_factory=dict)
    source_parts: list[SegmentPart] = field(default_factory=list)
    target_parts: list[SegmentPart] = field(default_factory=list)


@dataclass(slots=True)
class TargetTags:
    tag_map: dict[str, TieData] = field(default_factory=dict)
    parts: list[SegmentPart] = field(default_factory=list)


@dataclass(slots=True)
class TargetData:
    text: str | None = None
    status: TranslationStatus = TranslationStatus.UNKNOWN
    tags: TargetTags | None = None
    plural: Plural | None = None
    meta: Meta = field(default_factory=Meta)
    comments: list[Comment] = field(default_factory=list)
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class AdjacentContext:
    unit_id: str | None = None
    source: str | None = None
    target: str | None = None
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(slots=True)
class Data:
    source: str
    target: str | None = None
    targets: dict[str, TargetData] = field(default_factory=dict)
    plural: Plural | None = None
    tags: Tags | None = None
    meta: Meta = field(default_factory=Meta)
    status: TranslationStatus = TranslationStatus.UNKNOWN
    comments: list[Comment] = field(default_factory=list)
    previous_context: AdjacentContext | None = None
    next_context: AdjacentContext | None = None
    extensions: dict[str, str] = field(default_factory=dict)


def _service(module: str, name: str) -> Any:
    """A function of a service module, imported at first use.

    The services load only when an operation needs them, so importing the
    records loads no exporter; a missing service raises ImportError.
    """
    return getattr(importlib.import_module(module), name)


class ExportProxy:
    """One export method per output format over a document."""

    def __init__(self, document: BaseStructure | StreamingStructure) -> None:
        self._document = document

    def _write(self, name: str) -> Any:
        return _service("varno.parse.write", name)

    def csv(
        self,
        filepath: Any,
        *,
        header_style: str = "generic",
        write_header: bool = True,
        source_column_name: str = "",
        target_column_name: str = "",
        include_id: bool = True,
        include_status: bool = True,
        include_comment: bool = True,
        include_target: bool = True,
        column_order: tuple[str, ...] = (),
        resolve_placeholders: bool = True,
    ) -> Any:
        return self._write("csv")(
            self._document,
            filepath,
            header_style=header_style,
            write_header=write_header,
            source_column_name=source_column_name,
            target_column_name=target_column_name,
            include_id=include_id,
            include_status=include_status,
            include_comment=include_comment,
            include_target=include_target,
            column_order=column_order,
            resolve_placeholders=resolve_placeholders,
        )

    def docx(
        self,
        filepath: Any,
        source_docx: Any = None,
        *,
        target_locale: str | None = None,
        options: Any = None,
        resolve_placeholders: bool = True,
    ) -> Any:
        return self._write("docx")(
            self._document,
            filepath,
            source_docx,
            target_locale=target_locale,
            options=options,
            resolve_placeholders=resolve_placeholders,
        )

    def html(self, filepath: Any, source_html: Any = None, *, resolve_placeholders: bool = True) -> Any:
        return self._write("html")(self._document, filepath, source_html, resolve_placeholders=resolve_placeholders)

    def idml(self, filepath: Any, source_idml: Any, *, resolve_placeholders: bool = True) -> Any:
        return self._write("idml")(self._document, filepath, source_idml, resolve_placeholders=resolve_placeholders)

    def json(self, filepath: Any, nested: bool = True, *, resolve_placeholders: bool = True) -> Any:
        return self._write("json")(self._document, filepath, nested, resolve_placeholders=resolve_placeholders)

    def json_i18n(self, filepath: Any, nested: bool = True, *, resolve_placeholders: bool = True) -> Any:
        return self._write("json_i18n")(self._document, filepath, nested, resolve_placeholders=resolve_placeholders)

    def varno(self, filepath: Any, *, resolve_placeholders: bool = True) -> Any:
        return self._write("varno")(self._document, filepath, resolve_placeholders=resolve_placeholders)

    def po(self, filepath: Any, *, resolve_placeholders: bool = True) -> Any:
        return self._write("po")(self._document, filepath, resolve_placeholders=resolve_placeholders)

    def pptx(
        self,
        filepath: Any,
        source_pptx: Any = None,
        *,
        target_locale: str | None = None,
        options: Any = None,
        resolve_placeholders: bool = True,
    ) -> Any:
        return self._write("pptx")(
            self._document,
            filepath,
            source_pptx,
            target_locale=target_locale,
            options=options,
            resolve_placeholders=resolve_placeholders,
        )

    def tmx(self, filepath: Any, *, resolve_placeholders: bool = True) -> Any:
        if resolve_placeholders and self._native_export(filepath, "tmx", False) is not None:
            return None
        return self._write("tmx")(self._document, filepath, resolve_placeholders=resolve_placeholders)

    def xliff(self, filepath: Any, *, group_by_resource: bool = False, resolve_placeholders: bool = True) -> Any:
        if resolve_placeholders and self._native_export(filepath, "xliff", group_by_resource) is not None:
            return None
        return self._write("xliff")(
            self._document,
            filepath,
            group_by_resource=group_by_resource,
            resolve_placeholders=resolve_placeholders,
        )

    def xlsx(
        self,
        filepath: Any,
        *,
        header_style: str = "generic",
        write_header: bool = True,
        source_column_name: str = "",
        target_column_name: str = "",
        include_id: bool = True,
        include_status: bool = True,
        include_comment: bool = True,
        include_target: bool = True,
        column_order: tuple[str, ...] = (),
        resolve_placeholders: bool = True,
    ) -> Any:
        return self._write("xlsx")(
            self._document,
            filepath,
            header_style=header_style,
            write_header=write_header,
            source_column_name=source_column_name,
            target_column_name=target_column_name,
            include_id=include_id,
            include_status=include_status,
            include_comment=include_comment,
            include_target=include_target,
            column_order=column_order,
            resolve_placeholders=resolve_placeholders,
        )

    def _native_export(self, filepath: Any, output_format: str, group_by_resource: bool) -> int | None:
        """Offer the document to the native writer; None when it declines."""
        document = self._document
        name = "try_native_base_export" if isinstance(document, BaseStructure) else "try_native_interchange_export"
        result: int | None = _service("varno.parsers.interchange", name)(
            document, filepath, output_format, group_by_resource=group_by_resource
        )
        return result


class RegenProxy:
    """One regeneration method per format over a document."""

    def __init__(self, document: BaseStructure | StreamingStructure) -> None:
        self._document = document

    def _regen(self, name: str) -> Any:
        return _service("varno.parse.write.regen", name)

    def csv(
        self,
        original_filepath: Any,
        output_path: Any,
        *,
        target_locale: str | None = None,
        source_locale: str = "",
        header_mode: str = "auto",
        include_header_as_data: bool = False,
        source_column: str = "auto",
        target_column: str = "auto",
        target_columns: dict[str, str] | None = None,
        id_column: str = "auto",
        status_column: str = "auto",
        comment_column: str = "auto",
        preserve_extra_columns: bool = True,
        strict_language_headers: bool = True,
        resolve_placeholders: bool = True,
    ) -> Any:
        return self._regen("csv")(
            self._document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            source_locale=source_locale,
            header_mode=header_mode,
            include_header_as_data=include_header_as_data,
            source_column=source_column,
            target_column=target_column,
            target_columns=target_columns,
            id_column=id_column,
            status_column=status_column,
            comment_column=comment_column,
            preserve_extra_columns=preserve_extra_columns,
            strict_language_headers=strict_language_headers,
            resolve_placeholders=resolve_placeholders,
        )

    def xlsx(
        self,
        original_filepath: Any,
        output_path: Any,
        *,
        target_locale: str | None = None,
        source_locale: str = "",
        header_mode: str = "auto",
        include_header_as_data: bool = False,
        source_column: str = "auto",
        target_column: str = "auto",
        target_columns: dict[str, str] | None = None,
        id_column: str = "auto",
        status_column: str = "auto",
        comment_column: str = "auto",
        sheet_name: str = "",
        sheet_index: int = 0,
        preserve_extra_columns: bool = True,
        strict_language_headers: bool = True,
        resolve_placeholders: bool = True,
    ) -> Any:
        return self._regen("xlsx")(
            self._document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            source_locale=source_locale,
            header_mode=header_mode,
            include_header_as_data=include_header_as_data,
            source_column=source_column,
            target_column=target_column,
            target_columns=target_columns,
            id_column=id_column,
            status_column=status_column,
            comment_column=comment_column,
            sheet_name=sheet_name,
            sheet_index=sheet_index,
            preserve_extra_columns=preserve_extra_columns,
            strict_language_headers=strict_language_headers,
            resolve_placeholders=resolve_placeholders,
        )

    def xliff(
        self, original_filepath: Any, output_path: Any, *, target_locale: str | None = None, resolve_placeholders: bool = True
    ) -> Any:
        return self._regen("xliff")(
            self._document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            resolve_placeholders=resolve_placeholders,
        )

    def tmx(
        self, original_filepath: Any, output_path: Any, *, target_locale: str | None = None, resolve_placeholders: bool = True
    ) -> Any:
        return self._regen("tmx")(
            self._document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            resolve_placeholders=resolve_placeholders,
        )

    def po(
        self, original_filepath: Any, output_path: Any, *, target_locale: str | None = None, resolve_placeholders: bool = True
    ) -> Any:
        return self._regen("po")(
            self._document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            resolve_placeholders=resolve_placeholders,
        )

    def json(
        self,
        original_filepath: Any,
        output_path: Any,
        *,
        target_locale: str | None = None,
        indent: int = 2,
        resolve_placeholders: bool = True,
    ) -> Any:
        return self._regen("json")(
            self._document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            indent=indent,
            resolve_placeholders=resolve_placeholders,
        )

    def json_i18n(
        self,
        original_filepath: Any,
        output_path: Any,
        *,
        target_locale: str | None = None,
        indent: int = 2,
        resolve_placeholders: bool = True,
    ) -> Any:
        return self._regen("json_i18n")(
            self._document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            indent=indent,
            resolve_placeholders=resolve_placeholders,
        )

    def html(self, original_filepath: Any, output_path: Any, *, resolve_placeholders: bool = True) -> Any:
        return self._regen("html")(
            self._document, original_filepath, output_path, resolve_placeholders=resolve_placeholders
        )

    def idml(self, original_filepath: Any, output_path: Any, *, resolve_placeholders: bool = True) -> Any:
        return self._regen("idml")(
            self._document, original_filepath, output_path, resolve_placeholders=resolve_placeholders
        )

    def docx(
        self, original_filepath: Any, output_path: Any, *, target_locale: str | None = None, resolve_placeholders: bool = True
    ) -> Any:
        return self._regen("docx")(
            self._document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            resolve_placeholders=resolve_placeholders,
        )

    def pptx(
        self,
        original_filepath: Any,
        output_path: Any,
        *,
        target_locale: str | None = None,
        options: Any = None,
        resolve_placeholders: bool = True,
    ) -> Any:
        return self._regen("pptx")(
            self._document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            options=options,
            resolve_placeholders=resolve_placeholders,
        )


def _row_functions() -> tuple[Any, Any, Any]:
    module = importlib.import_module("varno.data.dict_projection")
    return module.iter_structure_rows, module.normalize_fields, module.normalize_string_mode


@dataclass(slots=True)
class BaseStructure:
    source_locale: str
    target_locale: str | None
    data: dict[str, Data]
    target_locales: tuple[str, ...] = ()
    format_version: str = "0.1"
    export_origin: str = ""
    export_timestamp: str = ""
    source_language: str | None = None
    target_language: str | None = None
    target_languages: tuple[str, ...] = ()
    extensions: dict[str, str] = field(default_factory=dict)

    @property
    def export(self) -> ExportProxy:
        return ExportProxy(self)

    @property
    def regen(self) -> RegenProxy:
        return RegenProxy(self)

    def to_dict(
        self,
        source_language: str = "",
        target_language: str = "",
        domain: str = "",
        *,
        fields: Iterable[DictField | str] | None = None,
        strings: StringMode | str = StringMode.SANITIZED,
    ) -> list[dict[str, str]]:
        iter_rows, normalize_fields, normalize_string_mode = _row_functions()
        view = StreamingStructure(
            self.source_locale,
            self.target_locale,
            self.data.items(),
            self.target_locales,
            self.format_version,
            self.export_origin,
            self.export_timestamp,
            self.source_language,
            self.target_language,
            self.target_languages,
            self.extensions,
        )
        chosen = normalize_fields(DEFAULT_DICT_FIELDS if fields is None else fields)
        mode = normalize_string_mode(strings)
        rows = iter_rows(
            view,
            fields=chosen,
            strings=mode,
            source_language=source_language,
            target_language=target_language,
            domain=domain,
        )
        return list(rows)

    def split_targets(self, target_locales: tuple[str, ...] = (), *, include_missing: bool = True) -> dict[str, BaseStructure]:
        split = _service("varno.data.targets", "split_targets")
        result: dict[str, BaseStructure] = split(self, target_locales, include_missing=include_missing)
        return result


@dataclass(slots=True)
class StreamingStructure:
    source_locale: str
    target_locale: str | None
    items: Any
    target_locales: tuple[str, ...] = ()
    format_version: str = "0.1"
    export_origin: str = ""
    export_timestamp: str = ""
    source_language: str | None = None
    target_language: str | None = None
    target_languages: tuple[str, ...] = ()
    extensions: dict[str, str] = field(default_factory=dict)

    @property
    def export(self) -> ExportProxy:
        return ExportProxy(self)

    @property
    def regen(self) -> RegenProxy:
        return RegenProxy(self)

    def to_dict(
        self,
        source_language: str = "",
        target_language: str = "",
        domain: str = "",
        *,
        fields: Iterable[DictField | str] | None = None,
        strings: StringMode | str = StringMode.SANITIZED,
    ) -> Any:
        iter_rows, normalize_fields, normalize_string_mode = _row_functions()
        chosen = normalize_fields(DEFAULT_DICT_FIELDS if fields is None else fields)
        mode = normalize_string_mode(strings)
        return iter_rows(
            self,
            fields=chosen,
            strings=mode,
            source_language=source_language,
            target_language=target_language,
            domain=domain,
        )

    def split_targets(self, target_locales: tuple[str, ...] = (), *, include_missing: bool = True) -> Any:
        split_class = _service("varno.data.targets", "StreamingTargetSplit")
        return split_class(self, target_locales, include_missing=include_missing)


@dataclass(slots=True)
class ConversionStats:
    units_read: int
    units_written: int
    input_bytes: int
    output_bytes: int
    seconds: float
