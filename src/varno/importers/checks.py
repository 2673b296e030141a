"""Argument checks shared by the import entry points.

Every entry point checks its arguments here before it opens a file, so a
wrong type is a `TypeError` with the package's usual message and nothing
has been read.
"""

from __future__ import annotations

from typing import Any

from varno.type_checks import checked_bool, checked_optional_str, checked_str, expected_type_error
from varno.io.input_files import require_regular_file
from varno.parsers.projection import check_extract_options
from varno.data.read_options import ReadOptions, front_end_options


def check_reader_options(
    include_tags: object,
    tag_syntax: object,
    unsupported_tags: object,
    runtime_placeholders: object,
    inline_placeholders: object,
) -> None:
    """The six common reader options (the sixth is passed on unchecked)."""
    check_extract_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)


def reader_options(
    include_tags: object,
    tag_syntax: object,
    unsupported_tags: object,
    runtime_placeholders: object,
    inline_placeholders: object,
    placeholder_syntaxes: object,
) -> ReadOptions:
    """The six common reader options, checked, as the record the roads carry."""
    return front_end_options(
        include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
    )


def check_path(value: object) -> str:
    return checked_str(value)


def check_input_path(value: object) -> str:
    """A path to read: text, and nothing but a regular file when it exists."""
    path = checked_str(value)
    require_regular_file(path)
    return path


def check_optional_text(value: object) -> str | None:
    return checked_optional_str(value)


def check_flag(value: object) -> bool:
    return checked_bool(value)


def check_int(value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise expected_type_error("int", value)
    return value


def check_instance(value: object, kind: type, expected: str) -> Any:
    if not isinstance(value, kind):
        raise expected_type_error(expected, value)
    return value
