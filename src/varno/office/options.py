"""Option records of DOCX and PPTX import and export.

`OfficeImportOptions` carries the worker's time limits, the package and text
limits and the include flags; `OfficeExportOptions` adds the reinsertion
policies and the translation limits. Records are immutable and hashable.
Construction checks types only (`TypeError` "<type> object expected; got
<type>"): integers take integers (booleans count), reals take integers or
floats and store a float, flags take booleans only, and enumeration fields
take members of their own enumeration, not plain strings. No range is
checked here: each limit is checked where it is used.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Final

from varno.compat import StrEnum
from varno.type_checks import expected_type_error


class OfficeValidationMode(StrEnum):
    OFF = "off"
    BASIC = "basic"
    OPENXML = "openxml"


class MissingTranslationPolicy(StrEnum):
    PRESERVE = "preserve"
    WARN = "warn"
    ERROR = "error"


class ExtraTranslationPolicy(StrEnum):
    WARN = "warn"
    ERROR = "error"


class TagMismatchPolicy(StrEnum):
    PRESERVE = "preserve"
    WARN = "warn"
    ERROR = "error"


# Field kinds of the records, in field order, for the construction checks.
_REAL: Final = "float"
_INTEGER: Final = "int"
_FLAG: Final = "bool"

_IMPORT_FIELDS: Final[tuple[tuple[str, str], ...]] = (
    ("timeout_seconds", _REAL),
    ("startup_timeout_seconds", _REAL),
    ("idle_timeout_seconds", _REAL),
    ("max_frame_bytes", _INTEGER),
    ("max_unit_bytes", _INTEGER),
    ("max_zip_entries", _INTEGER),
    ("max_compressed_bytes", _INTEGER),
    ("max_uncompressed_bytes", _INTEGER),
    ("max_compression_ratio", _REAL),
    ("max_text_unit_chars", _INTEGER),
    ("include_headers_footers", _FLAG),
    ("include_comments", _FLAG),
    ("include_slides", _FLAG),
    ("include_speaker_notes", _FLAG),
    ("include_notes", _FLAG),
    ("include_slide_masters", _FLAG),
    ("include_slide_layouts", _FLAG),
    ("include_notes_masters", _FLAG),
    ("include_handout_masters", _FLAG),
    ("include_master_layout_content", _FLAG),
    ("include_alt_text", _FLAG),
    ("include_charts", _FLAG),
    ("include_diagrams", _FLAG),
    ("include_document_metadata", _FLAG),
    ("include_hidden_slides", _FLAG),
)

_EXPORT_LIMIT_FIELDS: Final[tuple[tuple[str, str], ...]] = (
    ("max_translation_units", _INTEGER),
    ("max_translation_bytes", _INTEGER),
)

INCLUDE_FLAGS: Final[tuple[str, ...]] = tuple(name for name, kind in _IMPORT_FIELDS if kind == _FLAG)


def _checked_value(kind: str, value: object) -> object:
    """The value to store for a field of `kind`, or TypeError."""
    if kind == _FLAG:
        if not isinstance(value, bool):
            raise expected_type_error("bool", value)
        return value
    if kind == _INTEGER:
        if not isinstance(value, int):
            raise expected_type_error("int", value)
        return int(value)
    if isinstance(value, (int, float)):
        return float(value)
    raise expected_type_error("float", value)


def _check_fields(record: object, fields: tuple[tuple[str, str], ...]) -> None:
    for name, kind in fields:
        object.__setattr__(record, name, _checked_value(kind, getattr(record, name)))


def _check_member(value: object, enumeration: type) -> None:
    if not isinstance(value, enumeration):
        raise expected_type_error(f"{enumeration.__module__}.{enumeration.__qualname__}", value)


@dataclass(frozen=True, slots=True)
class OfficeImportOptions:
    """Limits, time limits and include flags of a DOCX or PPTX import."""

    timeout_seconds: float = 120.0
    startup_timeout_seconds: float = 10.0
    idle_timeout_seconds: float = 30.0
    max_frame_bytes: int = 16 * 1024 * 1024
    max_unit_bytes: int = 8 * 1024 * 1024
    max_zip_entries: int = 10_000
    max_compressed_bytes: int = 1024 * 1024 * 1024
    max_uncompressed_bytes: int = 4 * 1024 * 1024 * 1024
    max_compression_ratio: float = 100.0
    max_text_unit_chars: int = 1_000_000
    include_headers_footers: bool = True
    include_comments: bool = True
    include_slides: bool = True
    include_speaker_notes: bool = True
    include_notes: bool = True
    include_slide_masters: bool = True
    include_slide_layouts: bool = True
    include_notes_masters: bool = True
    include_handout_masters: bool = True
    include_master_layout_content: bool = True
    include_alt_text: bool = True
    include_charts: bool = True
    include_diagrams: bool = True
    include_document_metadata: bool = True
    include_hidden_slides: bool = True
    validation_mode: OfficeValidationMode = OfficeValidationMode.BASIC

    def __post_init__(self) -> None:
        _check_fields(self, _IMPORT_FIELDS)
        _check_member(self.validation_mode, OfficeValidationMode)


@dataclass(frozen=True, slots=True)
class OfficeExportOptions(OfficeImportOptions):
    """The import options plus the reinsertion policies and translation limits."""

    missing_translation_policy: MissingTranslationPolicy = MissingTranslationPolicy.PRESERVE
    extra_translation_policy: ExtraTranslationPolicy = ExtraTranslationPolicy.WARN
    tag_mismatch_policy: TagMismatchPolicy = TagMismatchPolicy.ERROR
    max_translation_units: int = 1_000_000
    max_translation_bytes: int = 1024 * 1024 * 1024

    def __post_init__(self) -> None:
        OfficeImportOptions.__post_init__(self)
        _check_member(self.missing_translation_policy, MissingTranslationPolicy)
        _check_member(self.extra_translation_policy, ExtraTranslationPolicy)
        _check_member(self.tag_mismatch_policy, TagMismatchPolicy)
        _check_fields(self, _EXPORT_LIMIT_FIELDS)


def check_options(options: object) -> OfficeImportOptions:
    """`options` when it is an import (or export) option record; TypeError otherwise."""
    if not isinstance(options, OfficeImportOptions):
        raise expected_type_error("varno.office.options.OfficeImportOptions", options)
    return options
