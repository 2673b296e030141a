"""The CSV and XLSX regeneration entry points and their asynchronous twins.

An entry point checks its arguments (`TypeError` before anything is
opened) and runs its format's body; a twin checks them at the call and
returns a coroutine that runs the body on a worker thread, cancellable
through `run_cancellable_export`. The body's errors propagate unchanged.
"""

from __future__ import annotations

from collections.abc import Coroutine
from typing import Any

from varno.type_checks import expected_type_error
from varno.data.structure import BaseStructure, StreamingStructure
from varno.exporters.regen.checked_call import Body, BodyCall
from varno.exporters.regen.checks import check_document, check_flag, check_locale
from varno.exporters.regen.csv_regen import regenerate_csv, regenerate_csv as _regen_csv
from varno.exporters.regen.xlsx_regen import regenerate_xlsx, regenerate_xlsx as _regen_xlsx
from varno.io.atomic import run_cancellable_export

_TEXT_OPTIONS = ("source_locale", "header_mode", "source_column", "target_column", "id_column", "status_column", "comment_column")
_FLAG_OPTIONS = ("include_header_as_data", "preserve_extra_columns", "strict_language_headers", "resolve_placeholders")


def _checked_options(options: dict[str, Any]) -> dict[str, Any]:
    check_locale(options["target_locale"])
    for name in _TEXT_OPTIONS:
        value: object = options[name]
        if not isinstance(value, str):
            raise expected_type_error("str", value)
    for name in _FLAG_OPTIONS:
        check_flag(options[name])
    if "sheet_name" in options:
        sheet_name: object = options["sheet_name"]
        if not isinstance(sheet_name, str):
            raise expected_type_error("str", sheet_name)
        sheet_index: object = options["sheet_index"]
        if not isinstance(sheet_index, int) or isinstance(sheet_index, bool):
            raise expected_type_error("int", sheet_index)
    return options


def _call(body: Body, document: object, original: Any, output: Any, options: dict[str, Any]) -> BodyCall:
    return BodyCall(body, check_document(document), original, output, _checked_options(options))


def regen_csv(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    source_locale: str = "",
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: Any = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    resolve_placeholders: bool = True,
) -> None:
    options = dict(
        target_locale=target_locale, source_locale=source_locale, header_mode=header_mode,
        include_header_as_data=include_header_as_data, source_column=source_column, target_column=target_column,
        target_columns=target_columns, id_column=id_column, status_column=status_column, comment_column=comment_column,
        preserve_extra_columns=preserve_extra_columns, strict_language_headers=strict_language_headers,
        resolve_placeholders=resolve_placeholders,
    )  # fmt: skip
    _call(regenerate_csv, document, original_filepath, output_path, options)(None)


def regen_csv_async(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    source_locale: str = "",
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: Any = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, None]:
    options = dict(
        target_locale=target_locale, source_locale=source_locale, header_mode=header_mode,
        include_header_as_data=include_header_as_data, source_column=source_column, target_column=target_column,
        target_columns=target_columns, id_column=id_column, status_column=status_column, comment_column=comment_column,
        preserve_extra_columns=preserve_extra_columns, strict_language_headers=strict_language_headers,
        resolve_placeholders=resolve_placeholders,
    )  # fmt: skip
    return run_cancellable_export(_call(regenerate_csv, document, original_filepath, output_path, options))


def regen_xlsx(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    source_locale: str = "",
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: Any = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    resolve_placeholders: bool = True,
) -> None:
    options = dict(
        target_locale=target_locale, source_locale=source_locale, header_mode=header_mode,
        include_header_as_data=include_header_as_data, source_column=source_column, target_column=target_column,
        target_columns=target_columns, id_column=id_column, status_column=status_column, comment_column=comment_column,
        sheet_name=sheet_name, sheet_index=sheet_index, preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers, resolve_placeholders=resolve_placeholders,
    )  # fmt: skip
    _call(regenerate_xlsx, document, original_filepath, output_path, options)(None)


def regen_xlsx_async(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    source_locale: str = "",
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: Any = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    resolve_placeholders: bool = True,
) -> Coroutine[Any, Any, None]:
    options = dict(
        target_locale=target_locale, source_locale=source_locale, header_mode=header_mode,
        include_header_as_data=include_header_as_data, source_column=source_column, target_column=target_column,
        target_columns=target_columns, id_column=id_column, status_column=status_column, comment_column=comment_column,
        sheet_name=sheet_name, sheet_index=sheet_index, preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers, resolve_placeholders=resolve_placeholders,
    )  # fmt: skip
    return run_cancellable_export(_call(regenerate_xlsx, document, original_filepath, output_path, options))
