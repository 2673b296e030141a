"""Records that the Office code hands to its callers: warnings, export
results and the description of the worker runtime, and the two aliases that
name what an Office import reads and an Office export writes.

The records are immutable; each field is type-checked when a record is built
(`TypeError` "<type> object expected; got <type>"), no range is checked.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, BinaryIO, TypeAlias

from varno.type_checks import expected_type_error

DocumentSource: TypeAlias = str | Path | bytes | BinaryIO
DocumentSink: TypeAlias = str | Path | BinaryIO


def _check_str(value: object) -> None:
    if not isinstance(value, str):
        raise expected_type_error("str", value)


def _check_optional_str(value: object) -> None:
    if value is not None and not isinstance(value, str):
        raise expected_type_error("str or None", value)


def _check_int(value: object) -> None:
    if not isinstance(value, int):
        raise expected_type_error("int", value)


def _new_extensions() -> dict[str, str]:
    return {}


@dataclass(frozen=True, slots=True)
class OfficeWarning:
    """A problem an Office import or export reported instead of failing."""

    code: str
    message: str
    unit_id: str | None = None
    part: str | None = None
    extensions: dict[str, str] = field(default_factory=_new_extensions)

    def __post_init__(self) -> None:
        _check_str(self.code)
        _check_str(self.message)
        _check_optional_str(self.unit_id)
        _check_optional_str(self.part)
        extensions: object = self.extensions
        if not isinstance(extensions, dict):
            raise expected_type_error("dict", extensions)


@dataclass(frozen=True, slots=True)
class OfficeExportResult:
    """What an Office export reports once its output is written."""

    output_path: Any
    units_written: int
    warnings: tuple[OfficeWarning, ...] = ()
    source_fingerprint: str = ""
    output_bytes: int = 0

    def __post_init__(self) -> None:
        _check_int(self.units_written)
        warnings: object = self.warnings
        if not isinstance(warnings, tuple):
            raise expected_type_error("tuple", warnings)
        _check_str(self.source_fingerprint)
        _check_int(self.output_bytes)


@dataclass(frozen=True, slots=True)
class OfficeRuntimeInfo:
    """Identity of an installed worker runtime, as its runtime.json gives it."""

    worker_version: str
    protocol_major: int
    protocol_minor: int
    rid: str = ""
    build_commit: str = ""
    openxml_sdk_version: str = ""
    sha256: str = ""

    def __post_init__(self) -> None:
        _check_str(self.worker_version)
        _check_int(self.protocol_major)
        _check_int(self.protocol_minor)
        _check_str(self.rid)
        _check_str(self.build_commit)
        _check_str(self.openxml_sdk_version)
        _check_str(self.sha256)
